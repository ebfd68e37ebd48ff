-- Sixty-six strings of the main function, each given a slot of its own again after
-- a nested function whose local has that name: only that local explains the slot.
vaa = 1 vab = 1 vac = 1 vad = 1 vae = 1 vaf = 1 vag = 1 vah = 1 vai = 1 vaj = 1 vak = 1
val = 1 vam = 1 van = 1 vao = 1 vap = 1 vaq = 1 var = 1 vas = 1 vat = 1 vau = 1 vav = 1
vaw = 1 vax = 1 vay = 1 vaz = 1 vba = 1 vbb = 1 vbc = 1 vbd = 1 vbe = 1 vbf = 1 vbg = 1
vbh = 1 vbi = 1 vbj = 1 vbk = 1 vbl = 1 vbm = 1 vbn = 1 vbo = 1 vbp = 1 vbq = 1 vbr = 1
vbs = 1 vbt = 1 vbu = 1 vbv = 1 vbw = 1 vbx = 1 vby = 1 vbz = 1 vca = 1 vcb = 1 vcc = 1
vcd = 1 vce = 1 vcf = 1 vcg = 1 vch = 1 vci = 1 vcj = 1 vck = 1 vcl = 1 vcm = 1 vcn = 1
f0 = function() local vaa = 2 end vaa = 3
f1 = function() local vab = 2 end vab = 3
f2 = function() local vac = 2 end vac = 3
f3 = function() local vad = 2 end vad = 3
f4 = function() local vae = 2 end vae = 3
f5 = function() local vaf = 2 end vaf = 3
f6 = function() local vag = 2 end vag = 3
f7 = function() local vah = 2 end vah = 3
f8 = function() local vai = 2 end vai = 3
f9 = function() local vaj = 2 end vaj = 3
f10 = function() local vak = 2 end vak = 3
f11 = function() local val = 2 end val = 3
f12 = function() local vam = 2 end vam = 3
f13 = function() local van = 2 end van = 3
f14 = function() local vao = 2 end vao = 3
f15 = function() local vap = 2 end vap = 3
f16 = function() local vaq = 2 end vaq = 3
f17 = function() local var = 2 end var = 3
f18 = function() local vas = 2 end vas = 3
f19 = function() local vat = 2 end vat = 3
f20 = function() local vau = 2 end vau = 3
f21 = function() local vav = 2 end vav = 3
f22 = function() local vaw = 2 end vaw = 3
f23 = function() local vax = 2 end vax = 3
f24 = function() local vay = 2 end vay = 3
f25 = function() local vaz = 2 end vaz = 3
f26 = function() local vba = 2 end vba = 3
f27 = function() local vbb = 2 end vbb = 3
f28 = function() local vbc = 2 end vbc = 3
f29 = function() local vbd = 2 end vbd = 3
f30 = function() local vbe = 2 end vbe = 3
f31 = function() local vbf = 2 end vbf = 3
f32 = function() local vbg = 2 end vbg = 3
f33 = function() local vbh = 2 end vbh = 3
f34 = function() local vbi = 2 end vbi = 3
f35 = function() local vbj = 2 end vbj = 3
f36 = function() local vbk = 2 end vbk = 3
f37 = function() local vbl = 2 end vbl = 3
f38 = function() local vbm = 2 end vbm = 3
f39 = function() local vbn = 2 end vbn = 3
f40 = function() local vbo = 2 end vbo = 3
f41 = function() local vbp = 2 end vbp = 3
f42 = function() local vbq = 2 end vbq = 3
f43 = function() local vbr = 2 end vbr = 3
f44 = function() local vbs = 2 end vbs = 3
f45 = function() local vbt = 2 end vbt = 3
f46 = function() local vbu = 2 end vbu = 3
f47 = function() local vbv = 2 end vbv = 3
f48 = function() local vbw = 2 end vbw = 3
f49 = function() local vbx = 2 end vbx = 3
f50 = function() local vby = 2 end vby = 3
f51 = function() local vbz = 2 end vbz = 3
f52 = function() local vca = 2 end vca = 3
f53 = function() local vcb = 2 end vcb = 3
f54 = function() local vcc = 2 end vcc = 3
f55 = function() local vcd = 2 end vcd = 3
f56 = function() local vce = 2 end vce = 3
f57 = function() local vcf = 2 end vcf = 3
f58 = function() local vcg = 2 end vcg = 3
f59 = function() local vch = 2 end vch = 3
f60 = function() local vci = 2 end vci = 3
f61 = function() local vcj = 2 end vcj = 3
f62 = function() local vck = 2 end vck = 3
f63 = function() local vcl = 2 end vcl = 3
f64 = function() local vcm = 2 end vcm = 3
f65 = function() local vcn = 2 end vcn = 3
