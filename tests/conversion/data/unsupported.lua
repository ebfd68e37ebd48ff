local a=3

total=a * 2
function greet(a)
	msg="hello " .. a
end

greet("world")

result=tostring(42)

if total > 5 then
	big=1
else
	big=0
end

field=Enemies

y={
	1,
	2
}

z=y[1]

after="still here"

