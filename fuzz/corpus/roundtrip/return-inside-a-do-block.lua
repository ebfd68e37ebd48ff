-- one name declared again: in nested blocks, twice in one statement, ov = "outer"
do
  local x = "block"
  print(x)
  do
     print(x)
  end
  return x
end
print(show("param"))
y = x
print(getglobal("x"), y)
