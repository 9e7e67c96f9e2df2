/*
 * Keeps the compiled-in presets and works out the plain value a preset gives any parameter row. A
 * preset is a sparse list of id and value pairs, so a whole sound exists only when that list is
 * laid over paramTable(): presetValue() takes the row's default and lets a listed value with the
 * same id replace it. The list is built by the first call of presets() and shared by the later
 * ones. Nothing here touches the engine or the host; a caller asks for one row at a time and
 * applies the answer itself.
 */
#include "Presets.h"

#include "ParamTable.h"

#include <cstring>

namespace zarvo
{
namespace
{
// Builds the list by value, for presets() to keep. A row's position is its program number, so a
// row inserted in the middle shifts the programs after it; appending leaves the existing numbers
// alone. The rows are therefore not sorted by category: the last nine, from "FM Crystal Keys" on,
// mix Keys, Lead, Pad, Bass, FX and Pluck, and a menu by category has to filter on the category
// text rather than expect one unbroken run.
std::vector<Preset> buildPresets()
{
    // Each id must be spelled exactly as in the parameter table. The compiler sees only a string
    // here, and presetValue() passes over an id that matches no row without reporting it. Zero is
    // a value like any other: { "blvl", 0 } has to be listed, because leaving it out gives the
    // table's default instead. The same rule ties the presets to the table's defaults: only "Warp
    // Drive" and "Robot Voice" list awarp, so a new default for awarp changes the other 33. A
    // choice is stored as its index, so reordering a row's choices changes what presets select.
    return {
        { "Init", "Init", {} },
        { "Neon Horizon", "Pad", { { "atable", 1 }, { "apos", 0.3f }, { "btable", 5 }, { "bpos", 0.4f }, { "boct", 3 }, { "blvl", 0.4f }, { "uni", 4 }, { "unidet", 0.3f }, { "mlfoa", 0.4f }, { "lrate", 0.12f }, { "cutoff", 5000 }, { "fenv", 0 }, { "aa", 1.2f }, { "as", 0.9f }, { "ar", 2.5f }, { "chorus", 0.4f }, { "rmix", 0.45f }, { "rdecay", 6 }, { "volume", -5 } } },
        { "Vowel Choir", "Pad", { { "atable", 3 }, { "apos", 0 }, { "btable", 3 }, { "bpos", 0.5f }, { "bfine", 9 }, { "uni", 3 }, { "unidet", 0.2f }, { "mlfoa", 0.9f }, { "mlfob", -0.9f }, { "lrate", 0.08f }, { "ftype", 1 }, { "cutoff", 4500 }, { "fenv", 0 }, { "aa", 0.8f }, { "as", 0.9f }, { "ar", 2 }, { "chorus", 0.4f }, { "rmix", 0.5f }, { "rdecay", 5 }, { "volume", -4 } } },
        { "Glass Ocean", "Pad", { { "atable", 5 }, { "apos", 0.2f }, { "btable", 4 }, { "bpos", 0.3f }, { "boct", 3 }, { "blvl", 0.35f }, { "uni", 2 }, { "menvpos", 0.6f }, { "fa", 2.5f }, { "fd", 4 }, { "fs", 0.7f }, { "cutoff", 7000 }, { "fenv", 0 }, { "aa", 1.5f }, { "as", 0.9f }, { "ar", 3 }, { "dmix", 0.2f }, { "dsync", 1 }, { "rmix", 0.55f }, { "rdecay", 8 }, { "volume", -8 } } },
        { "Analog Drift Pad", "Pad", { { "atable", 0 }, { "apos", 0.6f }, { "btable", 0 }, { "bpos", 0.75f }, { "bfine", 12 }, { "uni", 3 }, { "unidet", 0.35f }, { "mlfoa", 0.25f }, { "mlfob", 0.25f }, { "lshape", 1 }, { "lrate", 0.2f }, { "cutoff", 1800 }, { "fenv", 0.15f }, { "fa", 1 }, { "aa", 0.7f }, { "as", 0.9f }, { "ar", 1.8f }, { "chorus", 0.5f }, { "rmix", 0.35f }, { "volume", -7 } } },
        { "Digital Dawn", "Pad", { { "atable", 7 }, { "apos", 0.1f }, { "btable", 1 }, { "bpos", 0.5f }, { "blvl", 0.4f }, { "menvpos", 0.8f }, { "fa", 4 }, { "fd", 4 }, { "fs", 1 }, { "cutoff", 4000 }, { "fenv", 0.1f }, { "aa", 2 }, { "as", 0.9f }, { "ar", 3 }, { "chorus", 0.35f }, { "rmix", 0.5f }, { "rdecay", 7 }, { "volume", -4 } } },
        { "Growl Bass", "Bass", { { "atable", 6 }, { "apos", 0.2f }, { "aoct", 1 }, { "blvl", 0 }, { "uni", 1 }, { "unidet", 0.1f }, { "sub", 0.5f }, { "mlfoa", 0.6f }, { "lsync", 5 }, { "lshape", 1 }, { "vmode", 1 }, { "cutoff", 1500 }, { "reso", 0.25f }, { "fdrive", 0.4f }, { "fenv", 0.2f }, { "as", 0.9f }, { "ar", 0.1f }, { "chorus", 0 }, { "rmix", 0 }, { "volume", -9 } } },
        { "Pulse Sub Bass", "Bass", { { "atable", 2 }, { "apos", 0.4f }, { "aoct", 1 }, { "blvl", 0 }, { "uni", 0 }, { "sub", 0.6f }, { "vmode", 1 }, { "cutoff", 600 }, { "reso", 0.2f }, { "fenv", 0.45f }, { "fd", 0.2f }, { "fs", 0.2f }, { "ad", 0.3f }, { "as", 0.8f }, { "ar", 0.08f }, { "chorus", 0 }, { "rmix", 0 }, { "volume", -7 } } },
        { "Talking Bass", "Bass", { { "atable", 3 }, { "apos", 0.2f }, { "aoct", 1 }, { "blvl", 0 }, { "sub", 0.4f }, { "menvpos", 0.7f }, { "fa", 0.02f }, { "fd", 0.3f }, { "fs", 0.1f }, { "vmode", 2 }, { "glide", 0.05f }, { "cutoff", 2500 }, { "fenv", 0 }, { "as", 0.9f }, { "ar", 0.1f }, { "chorus", 0 }, { "rmix", 0.05f }, { "volume", -5 } } },
        { "Reese Wave", "Bass", { { "atable", 0 }, { "apos", 0.67f }, { "aoct", 1 }, { "btable", 0 }, { "bpos", 0.67f }, { "boct", 1 }, { "bfine", 18 }, { "blvl", 0.8f }, { "uni", 2 }, { "unidet", 0.2f }, { "uniwide", 0.3f }, { "vmode", 1 }, { "cutoff", 900 }, { "fenv", 0.1f }, { "mlfof", 0.15f }, { "lrate", 0.3f }, { "as", 1 }, { "ar", 0.1f }, { "chorus", 0 }, { "rmix", 0 }, { "volume", -10 } } },
        { "Zarvo Lead", "Lead", { { "atable", 0 }, { "apos", 0.67f }, { "btable", 6 }, { "bpos", 0.5f }, { "blvl", 0.5f }, { "uni", 4 }, { "unidet", 0.25f }, { "vmode", 2 }, { "glide", 0.05f }, { "cutoff", 4000 }, { "reso", 0.2f }, { "fenv", 0.2f }, { "mlfop", 0.2f }, { "lrate", 5.5f }, { "dmix", 0.25f }, { "dsync", 3 }, { "rmix", 0.25f }, { "volume", -5 } } },
        { "Harmonic Whistle", "Lead", { { "atable", 1 }, { "apos", 0.05f }, { "blvl", 0 }, { "menvpos", 0.4f }, { "fa", 0.3f }, { "fd", 1 }, { "fs", 0.3f }, { "vmode", 2 }, { "glide", 0.1f }, { "cutoff", 9000 }, { "fenv", 0 }, { "mlfop", 0.25f }, { "lrate", 5 }, { "dmix", 0.3f }, { "dsync", 4 }, { "rmix", 0.4f }, { "volume", -2 } } },
        { "Sync Scan Lead", "Lead", { { "atable", 6 }, { "apos", 0 }, { "blvl", 0 }, { "menvpos", 0.9f }, { "fa", 0.001f }, { "fd", 0.8f }, { "fs", 0.2f }, { "uni", 2 }, { "unidet", 0.15f }, { "vmode", 1 }, { "glide", 0.03f }, { "cutoff", 6000 }, { "fenv", 0 }, { "dmix", 0.2f }, { "dsync", 3 }, { "volume", -2 } } },
        { "Bell Scan Keys", "Keys", { { "atable", 4 }, { "apos", 0.8f }, { "btable", 5 }, { "bpos", 0.5f }, { "boct", 3 }, { "blvl", 0.3f }, { "menvpos", -0.6f }, { "fa", 0.001f }, { "fd", 1.2f }, { "fs", 0 }, { "cutoff", 8000 }, { "fenv", 0 }, { "aa", 0.001f }, { "ad", 1.8f }, { "as", 0 }, { "ar", 1.4f }, { "chorus", 0.3f }, { "rmix", 0.4f }, { "volume", -2 } } },
        { "Digital EP", "Keys", { { "atable", 5 }, { "apos", 0.35f }, { "btable", 4 }, { "bpos", 0.2f }, { "blvl", 0.25f }, { "menvpos", -0.4f }, { "fd", 0.8f }, { "fs", 0 }, { "cutoff", 5000 }, { "fenv", 0.2f }, { "aa", 0.002f }, { "ad", 1.5f }, { "as", 0.25f }, { "ar", 0.6f }, { "chorus", 0.5f }, { "rmix", 0.3f }, { "volume", -5 } } },
        { "Pluck Scanner", "Keys", { { "atable", 1 }, { "apos", 0.9f }, { "blvl", 0 }, { "menvpos", -0.9f }, { "fa", 0.001f }, { "fd", 0.25f }, { "fs", 0 }, { "uni", 1 }, { "unidet", 0.15f }, { "cutoff", 9000 }, { "fenv", 0 }, { "aa", 0.001f }, { "ad", 0.5f }, { "as", 0 }, { "ar", 0.4f }, { "dmix", 0.3f }, { "dsync", 3 }, { "rmix", 0.3f }, { "volume", 2 } } },
        { "Organ Table", "Keys", { { "atable", 1 }, { "apos", 0.12f }, { "btable", 5 }, { "bpos", 0.6f }, { "boct", 3 }, { "blvl", 0.45f }, { "cutoff", 7000 }, { "fenv", 0 }, { "aa", 0.005f }, { "as", 1 }, { "ar", 0.12f }, { "chorus", 0.7f }, { "rmix", 0.3f }, { "volume", -6 } } },
        { "Wave Pluck", "Pluck", { { "atable", 2 }, { "apos", 0.2f }, { "btable", 0 }, { "bpos", 0.67f }, { "blvl", 0.5f }, { "bfine", 5 }, { "cutoff", 900 }, { "reso", 0.35f }, { "fenv", 0.6f }, { "fd", 0.2f }, { "fs", 0 }, { "aa", 0.001f }, { "ad", 0.4f }, { "as", 0 }, { "ar", 0.3f }, { "dmix", 0.3f }, { "dsync", 3 }, { "rmix", 0.25f }, { "volume", -3 } } },
        { "Glass Drops", "Pluck", { { "atable", 5 }, { "apos", 1 }, { "boct", 3 }, { "btable", 4 }, { "bpos", 0.6f }, { "blvl", 0.3f }, { "menvpos", -1 }, { "fd", 0.4f }, { "fs", 0 }, { "cutoff", 10000 }, { "fenv", 0 }, { "aa", 0.001f }, { "ad", 0.6f }, { "as", 0 }, { "ar", 0.5f }, { "dmix", 0.35f }, { "dsync", 4 }, { "rmix", 0.4f }, { "volume", -3 } } },
        { "Digital Rain", "Pluck", { { "atable", 7 }, { "apos", 0.5f }, { "blvl", 0 }, { "mlfoa", 1 }, { "lshape", 4 }, { "lsync", 6 }, { "cutoff", 6000 }, { "fenv", 0 }, { "aa", 0.001f }, { "ad", 0.3f }, { "as", 0 }, { "ar", 0.3f }, { "dmix", 0.35f }, { "dsync", 5 }, { "rmix", 0.4f }, { "volume", 8 } } },
        { "Scanning Engine", "Motion", { { "atable", 6 }, { "apos", 0.5f }, { "btable", 1 }, { "bpos", 0.5f }, { "blvl", 0.5f }, { "uni", 3 }, { "mlfoa", 1 }, { "mlfob", -1 }, { "lsync", 3 }, { "lshape", 1 }, { "cutoff", 3500 }, { "fenv", 0 }, { "aa", 0.3f }, { "as", 0.9f }, { "ar", 1 }, { "chorus", 0.3f }, { "rmix", 0.35f }, { "volume", -5 } } },
        { "Pulse Gate", "Motion", { { "atable", 2 }, { "apos", 0.5f }, { "btable", 0 }, { "bpos", 0.67f }, { "blvl", 0.5f }, { "uni", 2 }, { "mlfof", 1 }, { "lshape", 3 }, { "lsync", 6 }, { "cutoff", 600 }, { "reso", 0.3f }, { "fenv", 0 }, { "aa", 0.01f }, { "as", 1 }, { "ar", 0.4f }, { "dmix", 0.2f }, { "dsync", 3 }, { "rmix", 0.3f }, { "volume", -7 } } },
        { "Vowel Sequence", "Motion", { { "atable", 3 }, { "apos", 0.5f }, { "blvl", 0 }, { "sub", 0.3f }, { "mlfoa", 1 }, { "lshape", 4 }, { "lsync", 5 }, { "cutoff", 5000 }, { "fenv", 0 }, { "as", 1 }, { "ar", 0.3f }, { "dmix", 0.25f }, { "dsync", 3 }, { "rmix", 0.3f }, { "volume", -5 } } },
        { "Warp Drive", "FX", { { "atable", 6 }, { "apos", 0.8f }, { "awarp", 0.8f }, { "blvl", 0 }, { "uni", 6 }, { "unidet", 0.8f }, { "mlfoa", 1 }, { "lrate", 0.15f }, { "noise", 0.15f }, { "cutoff", 3000 }, { "fenv", 0 }, { "aa", 1.5f }, { "as", 1 }, { "ar", 3 }, { "rmix", 0.6f }, { "rdecay", 9 }, { "volume", 4 } } },
        { "Robot Voice", "FX", { { "atable", 3 }, { "apos", 0.3f }, { "awarp", -0.5f }, { "blvl", 0 }, { "mlfoa", 1 }, { "lshape", 4 }, { "lrate", 7 }, { "vmode", 1 }, { "cutoff", 4000 }, { "fenv", 0 }, { "as", 1 }, { "ar", 0.2f }, { "dmix", 0.3f }, { "dsync", 4 }, { "volume", -5 } } },
        { "Data Stream", "FX", { { "atable", 7 }, { "apos", 0 }, { "aoct", 3 }, { "blvl", 0 }, { "menvpos", 1 }, { "fa", 0.001f }, { "fd", 2 }, { "fs", 0 }, { "ftype", 2 }, { "cutoff", 2500 }, { "reso", 0.5f }, { "mlfof", 0.6f }, { "lshape", 4 }, { "lsync", 6 }, { "aa", 0.001f }, { "ad", 2 }, { "as", 0 }, { "ar", 1 }, { "dmix", 0.4f }, { "dsync", 5 }, { "rmix", 0.4f }, { "volume", 12 } } },
        { "FM Crystal Keys", "Keys", { { "atable", 5 }, { "apos", 0.3f }, { "btable", 0 }, { "bpos", 0 }, { "boct", 4 }, { "blvl", 0 }, { "afm", 0.55f }, { "aenvw", 0.4f }, { "fa", 0.001f }, { "fd", 0.6f }, { "fs", 0 }, { "cutoff", 9000 }, { "fenv", 0 }, { "aa", 0.001f }, { "ad", 1.6f }, { "as", 0.1f }, { "ar", 0.8f }, { "chorus", 0.4f }, { "rmix", 0.3f }, { "volume", -6 } } },
        { "Ring Bells", "Keys", { { "atable", 4 }, { "apos", 0.5f }, { "btable", 0 }, { "bpos", 0 }, { "boct", 3 }, { "bsemi", 7 }, { "blvl", 0 }, { "aring", 0.85f }, { "cutoff", 10000 }, { "fenv", 0 }, { "aa", 0.001f }, { "ad", 2.5f }, { "as", 0 }, { "ar", 2 }, { "rmix", 0.45f }, { "rdecay", 5 }, { "volume", -1 } } },
        { "Tearing Sync", "Lead", { { "atable", 0 }, { "apos", 0.67f }, { "alvl", 0.2f }, { "btable", 0 }, { "bpos", 0.67f }, { "boct", 3 }, { "bsemi", 5 }, { "blvl", 0.85f }, { "bsync", 1 }, { "benvw", 0.7f }, { "menvpos", 0.3f }, { "fa", 0.001f }, { "fd", 0.9f }, { "fs", 0.2f }, { "vmode", 1 }, { "glide", 0.04f }, { "uni", 1 }, { "unidet", 0.15f }, { "cutoff", 7000 }, { "fenv", 0 }, { "dmix", 0.2f }, { "dsync", 3 }, { "volume", -7 } } },
        { "Twin Scanner Pad", "Pad", { { "atable", 3 }, { "apos", 0.5f }, { "btable", 1 }, { "bpos", 0.5f }, { "blvl", 0.6f }, { "bfine", 10 }, { "al2pos", 0.9f }, { "bl2pos", -0.9f }, { "l2shape", 0 }, { "l2rate", 0.07f }, { "mlfoa", 0.3f }, { "lrate", 0.2f }, { "uni", 3 }, { "unidet", 0.25f }, { "cutoff", 5000 }, { "fenv", 0 }, { "aa", 1 }, { "as", 0.9f }, { "ar", 2.5f }, { "chorus", 0.4f }, { "rmix", 0.5f }, { "rdecay", 6 }, { "volume", -4 } } },
        { "Velocity Growl", "Bass", { { "atable", 6 }, { "apos", 0.1f }, { "aoct", 1 }, { "blvl", 0 }, { "sub", 0.5f }, { "avelpos", 0.7f }, { "aenvw", 0.5f }, { "fa", 0.001f }, { "fd", 0.3f }, { "fs", 0 }, { "vmode", 1 }, { "cutoff", 2500 }, { "reso", 0.2f }, { "fdrive", 0.4f }, { "fenv", 0.15f }, { "as", 0.9f }, { "ar", 0.1f }, { "chorus", 0 }, { "rmix", 0 }, { "volume", -8 } } },
        { "Warp Pulse Pad", "Pad", { { "atable", 2 }, { "apos", 0.3f }, { "btable", 2 }, { "bpos", 0.5f }, { "bfine", 8 }, { "blvl", 0.7f }, { "al2w", 0.7f }, { "bl2w", -0.7f }, { "l2shape", 0 }, { "l2rate", 0.25f }, { "cutoff", 3000 }, { "fenv", 0.1f }, { "aa", 0.8f }, { "as", 0.9f }, { "ar", 2 }, { "chorus", 0.45f }, { "rmix", 0.45f }, { "volume", -15 } } },
        { "FM Growl Lead", "Lead", { { "atable", 6 }, { "apos", 0.3f }, { "btable", 0 }, { "bpos", 0.3f }, { "bsemi", 7 }, { "blvl", 0.2f }, { "afm", 0.45f }, { "al2pos", 0.5f }, { "l2shape", 1 }, { "l2rate", 3 }, { "vmode", 2 }, { "glide", 0.05f }, { "cutoff", 5000 }, { "fenv", 0.1f }, { "fdrive", 0.3f }, { "dmix", 0.25f }, { "dsync", 3 }, { "rmix", 0.2f }, { "volume", -5 } } },
        { "Digital Swarm", "FX", { { "atable", 7 }, { "apos", 0.2f }, { "btable", 7 }, { "bpos", 0.7f }, { "blvl", 0.6f }, { "afm", 0.7f }, { "bfm", 0.5f }, { "uni", 4 }, { "unidet", 0.5f }, { "al2pos", 1 }, { "bl2pos", -1 }, { "l2shape", 4 }, { "l2rate", 6 }, { "cutoff", 6000 }, { "fenv", 0 }, { "aa", 0.6f }, { "as", 1 }, { "ar", 2 }, { "rmix", 0.5f }, { "rdecay", 7 }, { "volume", 0 } } },
        { "Glass Sync Pluck", "Pluck", { { "atable", 5 }, { "apos", 0.6f }, { "alvl", 0.4f }, { "btable", 5 }, { "bpos", 0.4f }, { "boct", 3 }, { "bsemi", 4 }, { "blvl", 0.7f }, { "bsync", 1 }, { "benvw", -0.8f }, { "fa", 0.001f }, { "fd", 0.3f }, { "fs", 0 }, { "cutoff", 9000 }, { "fenv", 0 }, { "aa", 0.001f }, { "ad", 0.5f }, { "as", 0 }, { "ar", 0.4f }, { "dmix", 0.3f }, { "dsync", 3 }, { "rmix", 0.3f }, { "volume", -4 } } },
    };
}
} // namespace

// Hands out a reference to the one shared list, so callers copy nothing and may keep references or
// pointers to its presets while the program runs. The const return matters for that: adding or
// removing an element could move the others and leave such references dangling.
const std::vector<Preset>& presets()
{
    // A static local is initialised when control first gets here, and C++ makes a second thread
    // arriving meanwhile wait until it is done. That first call allocates memory for the list and
    // for each preset's values; later calls only return the reference.
    static const std::vector<Preset> list = buildPresets();
    return list;
}

// Returns a bare pointer without a length, so a caller walks it until it meets nullptr. The order
// here is the display order and is independent of the order of the presets.
const char* const* presetCategories()
{
    // Static, so the array outlives the call that returns it. These names and the category strings
    // in buildPresets() are separate literals that must agree in spelling; compare them by
    // content, not by address. A new category goes in before the closing nullptr, since a walker
    // would not see anything placed after it.
    static const char* const categories[] = { "Init", "Pad", "Bass", "Lead", "Keys", "Pluck", "Motion", "FX", nullptr };
    return categories;
}

// Works for one row at a time and keeps no state. Going through all rows replaces the whole sound:
// "Growl Bass" lists uni as 1 and "Talking Bass" does not list it, so changing from the first to
// the second yields the default for uni, not a leftover 1. The result is the listed number as it
// stands, not clamped to the row's min and max, so the numbers in buildPresets() have to respect
// those limits.
float presetValue(const Preset& preset, int index)
{
    // The index is not checked: it must be from 0 to kNumParams - 1. The -1 that paramIndex()
    // gives for an unknown id must be caught before it gets here, as it would read in front of the
    // table.
    const ParamInfo& row = paramTable()[index];
    // Starting from the default covers the unlisted case without a flag. "Init" has an empty list,
    // so the loop below does not run and each row comes out at its default.
    float value = row.def;
    // Compares text because the ids in the presets and in the table are separate literals whose
    // addresses need not match. For "Neon Horizon" and index p::cutoff, the row's default gives
    // way to 5000 when the loop meets "cutoff"; for p::reso no entry matches and the default
    // stays. The loop runs on after a match, so if an id were listed twice the later value would
    // win.
    for (const auto& [id, listed] : preset.values)
        if (std::strcmp(id, row.id) == 0)
            value = listed;
    return value;
}
} // namespace zarvo
