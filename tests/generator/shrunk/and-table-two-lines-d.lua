k = 14 and {
}