$nodebug
x = 1