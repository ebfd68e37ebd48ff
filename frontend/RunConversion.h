#pragma once

namespace wendle {

class frmGORSKWendle;

// What the Go button does: checks the window's paths and the bundled lister, lists the input
// chunk into temp.lbc in the tool folder, converts the listing and writes NAME.lua into the
// output folder, showing each outcome in the status box. Go is disabled from the start of the
// lister to the end of the run. The process's current folder becomes the tool folder and
// stays so. If the window is destroyed while pending events are processed, the run ends
// there without writing anything.
void RunConversion(frmGORSKWendle& window);

} // namespace wendle
