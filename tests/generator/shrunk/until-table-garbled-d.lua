repeat
c= self; until (value) and {
}
xcount()