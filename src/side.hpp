#pragma once

// The side the player chooses to play in the tutorial map.
enum class Side { Gauls, Romans };
