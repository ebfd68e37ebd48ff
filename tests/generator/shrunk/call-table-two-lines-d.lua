s = n{
}