small=5

x=4

emptyt={}

list={
	1,
	2,
	3
}

nested={
	{
		1,
		2
	},
	{
		3,
		{
			4,
			5
		}
	},
	{}
}

rec={
	x=1,
	y=2,
	name="pt"
}

deep={
	a={
		b={
			c={
				d="bottom"
			}
		}
	}
}

keys={
	["my key"]=1,
	["end"]=2,
	[""]=3,
	["1"]=4
}

numkeys={
	"one",
	"two"
}

gapkeys={
	[3]="three",
	[9]="nine"
}

mixkeys={
	a=1,
	[""]=2,
	[3]=4,
	[9]=5
}

exprkeys={
	[small]="by global",
	[1 + 1]="by sum"
}

both={
	1,
	2;
	k="v"
}

recfirst={
	k="v";
	1,
	2
}

strings={
	"a",
	"b\"c",
	"d"
}

withnil={
	1,
	nil,
	3
}

exprs={
	1 + 2,
	- x,
	not y,
	"s" .. "t"
}

