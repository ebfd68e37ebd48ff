sum=1 + 2

diff=10 - 4

prod=6 * 7

quot=9 / 3

pow=2 ^ 10

cat="a" .. "b"

ne=1 ~= 2

eq=1 == 1

lt=1 < 2

le=2 <= 2

gt=3 > 1

ge=3 >= 4

neg=- sum

notx=not nothing

chain=1 + 2 + 3 + 4

mixed=1 + 2 * 3

grouped=(1 + 2) * 3

rightsub=10 - (4 - 1)

negpow=(-2) ^ 2

powneg=- 2 ^ 2

rightpow=2 ^ 3 ^ 2

leftpow=(2 ^ 3) ^ 2

catnum="n" .. 1 + 2

catgroup="a" .. "b" .. "c"

catright="a" .. ("b" .. "c")

notcmp=not (1 == 2)

cmpnot=not nothing == 1

negneg=- -3

divgroup=100 / (5 * 2)

