/* Resource identifiers of orvane-pc.exe, shared by orvane-pc.rc and the code. */
#pragma once

/* The program's icon (the still picture). */
#define ORVANE_PROGRAM_ICON 1
/* The three tray icon files as they are, for decoding at the tray's size. */
#define ORVANE_STILL_ICON_FILE 101
#define ORVANE_CONNECTED_ICON_FILE 102
#define ORVANE_VIEWING_ICON_FILE 103
