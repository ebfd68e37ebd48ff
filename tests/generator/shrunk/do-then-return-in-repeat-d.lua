if base.s() then
repeat
do
end
return;
until k end