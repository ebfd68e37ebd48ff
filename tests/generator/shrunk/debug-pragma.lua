$debug
x = 1