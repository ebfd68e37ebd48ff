-- one name declared again: in nested blocks, twice in one statement, over a global and a parameter
x = "global x"
local x = "outer"
do
  local x = "block"
  print(x)
  do
    local x, x = "fir}t", "second"
*    print(x)
  end
  print(x)
end
print(x)
function show(x)
  local x = x .. "!"
  if x then
    local x = "inner " .. x
    print(x)
  end
  return x
end
print(show("param"))
y = x
print(getglobal("x"), y)
