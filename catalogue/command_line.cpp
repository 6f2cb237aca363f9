// The command line.  "/g" or "-g" picks the framed screen, --root=DIR the
// drive root.  Help and the version are answered before anything is
// touched, and so is an argument the program does not know: a mistyped
// option must not run the whole job and rewrite the lists.
#include <cstring>

#include "catalogue/catalogue.h"

namespace {

// The option is compared over the whole argument with ASCII letters folded,
// so "/G" and "-G" select it too and "/go" does not.
bool is_graphics_option(const char* argument) {
    if (strlen(argument) != 2) return false;
    const char lead = argument[0];
    const char letter = argument[1];
    return (lead == '/' || lead == '-') && (letter == 'g' || letter == 'G');
}

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

const char* const CAT_USAGE_TEXT =
    "Usage: titlar [/g | -g] [--root=DIR]\n"
    "Builds LIST.ZU2 and LIST.TXT, the song lists of a karaoke installation, from\n"
    "the media folders SONG, LYRICS and CURSOR of the working folder.\n"
    "\n"
    "  /g, -g        show the run on a framed 640x480 screen (needs a display)\n"
    "  --root=DIR    DIR, the working folder or a folder above it, is the root of\n"
    "                the player's drive: the stored paths start there\n"
    "  -h, --help, /?  show this text\n"
    "  --version     show the version\n"
    "\n"
    "Exit status: 0 every file listed; 1 a failure (named in the output), the\n"
    "earlier lists kept; 2 an unknown option, or the working folder or --root\n"
    "refused; 3 the lists written, but files left out of them or MIDI files\n"
    "sharing a code (each named in the output and in LIST.LOG, the report of the\n"
    "run).  See titlar(1).\n";
const char* const CAT_VERSION_TEXT = "TITLAR version " TITLAR_VERSION "\n";

CatArguments catalogue_read_arguments(int argc, char** argv) {
    CatArguments a{};
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "/?") == 0) {
            if (a.answer == nullptr) a.answer = CAT_USAGE_TEXT;
        } else if (strcmp(arg, "--version") == 0) {
            if (a.answer == nullptr) a.answer = CAT_VERSION_TEXT;
        } else if (starts_with(arg, "--root=") && arg[7] != '\0') {
            a.root = arg + 7;
        } else if (strcmp(arg, "--root") == 0 || strcmp(arg, "--root=") == 0) {
            a.root_malformed = true;
        } else if (is_graphics_option(arg)) {
            a.graphics = true;
        } else if (a.unknown == nullptr) {
            a.unknown = arg;
        }
    }
    return a;
}
