if e then
do
if 7then

if{}then
end;elseif(-{})then
function n.m(g,s)if 2147483647then
elseif%e then
elseif g==%self and e and c[%b.s]then
end
end;repeatuntil{}end end
end