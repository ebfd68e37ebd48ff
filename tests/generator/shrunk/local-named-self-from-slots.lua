do
y()if s then if s then
repeat until s elseif 15then
if{}then
c.c=(h)elseif s()and y then
repeat
do
end;until{}if for()then
h"a"repeat
while function()c=arg;local g,y=a,c.self:m()s(4294967296,function()return({}and c or self and b),value.v()end)end do
end until d
if{}then
k{}elseif nil then
end;end
end
elseif c()then
end elseif 1then
end
end