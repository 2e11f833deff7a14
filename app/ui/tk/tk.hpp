#pragma once
// C++ binding over the Tcl/Tk 8.6 C API.
//
// Threads: everything here runs on the UI thread only (the thread that first calls
// `Interp::instance()`); the exceptions are `quilvane::ui::post` (post.hpp) and the
// release of a `Timer`, `Variable`, `Variable::Trace` or `Photo`, which may happen on
// any thread: off the UI thread the Tcl work is handed to it through `post`.
//
// Text: strings cross this boundary as real UTF-8 (emoji included) and are always
// passed to Tcl as separate words, never pasted into a script. Every text the toolkit
// draws in a label, button, menu entry, heading, tree cell, canvas text, notebook tab or
// message box goes through `display_text` on the way in; reading it back (cget,
// entrycget, heading, item, tab, itemcget) gives the logical text. Window titles are
// drawn by the window manager, which shapes and orders them itself: they stay logical.
// Editable inputs (entry, text, combobox) hold logical text as the toolkit's own.
#include "app/ui/tk/display_text.hpp"
#include "app/ui/tk/fonts.hpp"
#include "app/ui/tk/interp.hpp"
#include "app/ui/tk/message_boxes.hpp"
#include "app/ui/tk/photo.hpp"
#include "app/ui/tk/post.hpp"
#include "app/ui/tk/timer.hpp"
#include "app/ui/tk/value.hpp"
#include "app/ui/tk/variable.hpp"
#include "app/ui/tk/widget.hpp"
#include "app/ui/tk/widget_kinds.hpp"
