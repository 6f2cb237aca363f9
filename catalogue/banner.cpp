// The banner the run starts with, and the notice of a damaged or missing
// FONT18.DAT in graphics mode.
#include <cstdio>

#include "catalogue/catalogue.h"
#include "dos/dos.h"
#include "screen/font.h"
#include "screen/screen.h"

void show_banner() {
    if (catalogue_state.graphics_mode != 0) {
        // TIS-620: "99/9 Thanon Sommut, Khet Tua-yang, Krung Thep 10999",
        // "Tho. (telephone)" and "Faek (fax)" with the same numbers as the
        // English lines.
        constexpr const char* address_th =
            "99/9 \xb6\xb9\xb9\xca\xc1\xc1\xd8\xb5\xd4 \xe0\xa2\xb5\xb5\xd1\xc7\xcd\xc2\xe8\xd2\xa7 "
            "\xa1\xc3\xd8\xa7\xe0\xb7\xbe\xcf 10999";
        constexpr const char* telephone_th = "\xe2\xb7\xc3. (02) 555-0100, (02) 555-0101";
        constexpr const char* fax_th = "\xe1\xbf\xa1\xab\xec (02) 555-0199";
        font_draw_text(40, 40, "ZUNA Vocarino Karaoke", 10);
        font_draw_text(40, 58, "TITLAR version " TITLAR_VERSION, 13);
        font_draw_text(40, 76, "Copyright (C) 1996-1999 ZUNA Co., Ltd. (a fictitious maker)", 9);
        font_draw_text(40, 94, address_th, 3);
        font_draw_text(40, 112, telephone_th, 3);
        font_draw_text(40, 130, fax_th, 3);
        scr_set_text_position(10, 0);
        return;
    }
    catalogue_say(10, "\nZUNA Vocarino Karaoke\n");
    catalogue_say(13, "TITLAR version " TITLAR_VERSION "\n");
    catalogue_say(9, "Copyright (C) 1996-1999 ZUNA Co., Ltd. (a fictitious maker)\n");
    catalogue_say(8, "99/9 Nowhere Road, Example District, Bangkok 10999, Thailand\n");
    catalogue_say(8, "Tel: (02) 555-0100, (02) 555-0101\n");
    catalogue_say(8, "Fax: (02) 555-0199\n\n");
}

// The frame's title, the banner and the notice lines under the rule are
// drawn with FONT18.DAT: without a whole font they are blank or broken,
// which is said once, in the window and on standard error.  A folder
// without a font of its own draws with the installed one, which is said
// once on standard error.  The run goes on.
void catalogue_report_font() {
    const int32_t bytes = font_loaded_bytes();
    const bool installed = font_loaded_source() == FontSource::installed;
    if (bytes == static_cast<int32_t>(FONT_TABLE_BYTES)) {
        if (installed) {
            fprintf(stderr, "titlar: no FONT18.DAT in this folder: the frame's text is drawn with %s\n",
                    font_installed_path);
        }
        return;
    }
    char message[96 + DOS_PATH_SIZE];
    if (bytes < 0) {
        snprintf(message, sizeof message,
                 "FONT18.DAT not found: the frame's title, banner and footer text cannot be drawn");
    } else {
        snprintf(message, sizeof message,
                 "%s is damaged (%ld of %lu bytes): the frame's title, banner and footer text cannot be drawn whole",
                 installed ? font_installed_path : "FONT18.DAT", static_cast<long>(bytes),
                 static_cast<unsigned long>(FONT_TABLE_BYTES));
    }
    fprintf(stderr, "titlar: %s\n", message);
    catalogue_say(CAT_COLOUR_FAILURE, message);
    scr_out_text("\n");
}
