#pragma once

// A conversion that proves its output: the decompiled source is compiled again with our
// compiler (byte for byte the Lua 3.2 compiler) and the listing of what it gives is compared
// with the chunk's listing: every instruction and every constant the listing shows. Standard
// library only; used by the window and by wdl2lua.

#include "conversion/ConstantTables.h"
#include "conversion/Decompiler.h"
#include "conversion/Progress.h"

#include <string>
#include <string_view>

namespace wendle {

enum class CheckOutcome {
    Checked,         // the source compiles back to the chunk's code
    CheckedCautious, // it does once decompiled the cautious way (DecompileOptions::inferNames)
    Unchecked,       // neither does: the text starts with a comment that says where it differs
};

struct CheckedLua {
    std::string text; // the Lua source, lines ending in CR LF
    CheckOutcome outcome = CheckOutcome::Checked;
    // For Unchecked: where the chunk and the source part first, in words ("the function at line
    // 12, source line 14: the chunk has ..., the source gives ..."), or why the source does not
    // compile ("source line 3 does not compile: ...").
    std::string difference;
    // Whether the text compiles back with the compiler's -d (for Unchecked: whether the chunk's
    // main function has locals information, the -d the check tries first).
    bool debug = false;
};

// Decompiles the listing (the lister's text of a chunk), then checks the source as above; where
// it differs, decompiles again the cautious way and checks that. Where no source passes, the
// first one is given, with a first line saying that it does not compile back to the same code
// and where it differs first. Throws ListingError when the decompiler refuses the listing, with
// the message told in words (RefusalInWords). With the constant tables of the listed chunk
// (see ListingDecompiler::useConstants), the first decompilation names locals and parameters
// as the chunk does; the cautious one goes without them.
// With a meter, the decompilation takes it to 75 percent (listing lines read and instructions
// decompiled), the check from 80 on (see CheckDecompiled). With the bytes of the listed chunk
// (`chunk`, "@x.wdl" naming it as `chunkName`), a source that compiles to those very bytes, or to
// bytes whose listing is the same, passes without a listing of its own (CheckDecompiledChunk).
CheckedLua ConvertChecked(std::string_view listing, const ConstantTables* tables = nullptr,
                          ProgressMeter* progress = nullptr, std::string_view chunk = {},
                          const std::string& chunkName = "=chunk");

// A refusal of a listing line ("Listing line N ("TEXT"): WHY": a line the decompiler cannot
// read as what it stands for) as a user who never sees the listing can act on it, as the
// decompiler tells code it refuses (RefusalAt): the function (the main function, or the
// function at its source line), the line in words, and why: "the function at line 12: its
// instruction at offset 96, ONFJMP 2 (to 100): WHY". Any other message is given back as it is.
std::string RefusalInWords(std::string_view listing, std::string_view message);

// The check of ConvertChecked for a source `text` already decompiled from the chunk whose
// listing is `listing` (by another path, in-process, say): `text` as it is when it compiles back
// to the listing's code, else the cautious decompilation of the listing when that does, else
// `text` with the note of where it differs first.
// With a meter, the check tells 80 percent as it compiles, 88 as it lists, 95 as it compares.
CheckedLua CheckDecompiled(std::string_view listing, std::string text,
                           ProgressMeter* progress = nullptr);

// The same check for a source `text` decompiled from the chunk bytes `chunk` themselves (`name`
// names the file as the lister is handed it, "@x.wdl"). Where the source compiles to those very
// bytes, their listings are the same and none is printed. Where `text` is the decompiler's own
// source of the chunk and compiles to other bytes, the chunk is decompiled again with other
// decisions where they part (SearchChoices), and a source that gives the very bytes is taken
// instead. Else the check goes on as CheckDecompiled over the chunk's listing.
// With `made`, the decisions the decompilation of `text` recorded (DecompileChoices::made,
// with no overrides): the search starts from them instead of decompiling once more to learn
// them.
CheckedLua CheckDecompiledChunk(std::string_view chunk, const std::string& name, std::string text,
                                ProgressMeter* progress = nullptr,
                                const DecompileChoices* made = nullptr);

// The first line an Unchecked text starts with, for `difference`: a Lua comment.
std::string UncheckedNote(std::string_view difference);

} // namespace wendle
