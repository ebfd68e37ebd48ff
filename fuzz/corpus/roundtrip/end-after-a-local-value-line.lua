-- varargs: the implicit local arg with its field n, fixed parameters before ..., a vararg method
function count(...)
  return arg.n
end
function pick(first, ...)
  local last = arg[arg.n]
   .. ":" .. arg.n
end
n5 = count()
n3 = count(1, nil, 3)
f, n, l = pick("a", "b", "c", "d")
s = sum(1, 2, 3, 4, 5)
t = obj:tag(1, 2)
print(n0, n3, f, n, l, s, t)
