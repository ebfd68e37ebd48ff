#pragma once

// One conversion of a batch, through the same steps as the window's Go button.

#include "app/wdl2lua/Plan.h"

namespace wendle {

// The Lua text of `conversion`'s input: the window's checks (paths, then the lister), the
// lister run into a temporary listing file of this conversion's own, and the conversion of
// that listing. With `listings` the input is itself the listing and the lister is not needed.
// An output folder that the conversion makes is not checked here.
[[nodiscard]] LuaText MakeLua(const Conversion& conversion, const QString& toolFolder,
                              bool listings);

// MakeLua, then the output folder made if the conversion makes it and it is missing ("DIR not
// found" when it cannot be), then the text written safely to the conversion's output path.
[[nodiscard]] Failure ConvertToFile(const Conversion& conversion, const QString& toolFolder,
                                    bool listings);

} // namespace wendle
