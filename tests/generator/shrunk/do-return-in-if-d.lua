while self do
if c then
if "\?r" then
do
return e
end
end
end; end