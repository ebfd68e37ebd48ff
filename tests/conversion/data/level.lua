LevelName="The Sunken Keep"

LevelNumber=3

Gravity=9.81

StartPos={
	x=120,
	y=-40,
	z=8
}

Music="keep_theme.wav"

Enemies={
	{
		kind="goblin",
		x=10,
		y=20,
		hp=30
	},
	{
		kind="goblin",
		x=14,
		y=22,
		hp=30
	},
	{
		kind="troll",
		x=50,
		y=5,
		hp=120,
		loot={
			"club",
			"gold"
		}
	}
}

Doors={
	{
		id=1,
		locked=nil,
		key="rusty"
	},
	{
		id=2,
		target="level4",
		["open sound"]="creak.wav"
	}
}

Palette={
	255,
	128,
	0;
	name="sunset"
}

TimeLimit=60 * 5

Title="Level " .. LevelNumber .. ": " .. LevelName

Difficulty=not Easy

