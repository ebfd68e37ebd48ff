total=3 * 2

greet=function at 0x563795674c90

result=42

big=1

big=0

field=Enemies

y={
	1,
	2
}

z=1

after="still here"

msg=y .. "hello "

