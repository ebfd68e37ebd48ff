-- one name declared again: in nested blocks, twice in one statement, over a global and a params, tbal x"
local x = "outer"
do
 
  if x then
    local x = "inner " .. x
    print(x)
  end
  return x
end
print(show("param"))
y = x
print(getglobal("x"), y)
