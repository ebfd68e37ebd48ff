-- repeat loops; a local decla = 10
repeat k = k - 3 until k < 0
print(i, j, k, done)
