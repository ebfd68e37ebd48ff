while f do
while function(c)while { %f} do
end
end do
end
end