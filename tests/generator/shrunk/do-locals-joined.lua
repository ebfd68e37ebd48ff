local x = t
do
local g, self
end