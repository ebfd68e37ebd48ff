local g, w, c do
local g
end