#pragma once
// The web views that show the three pages, with the pages' confirm dialogs and file inputs. Shell loop only.

#include <webkit2/webkit2.h>

#include <functional>

namespace orvit::native_linux {

// Where a page's dialogs go: the main window, or null when it is closed for good.
using DialogParent = std::function<GtkWindow*()>;

// A new view for a page. `related` (may be null) shares its web process, so the three pages run in one; media
// plays without a user gesture; nothing needs a GPU. A transparent view draws no background of its own (the panels;
// their window needs an RGBA visual), the others draw the window colour. Confirm dialogs and file inputs of the
// page go to `parent`. The view is floating, owned by the container it is added to. What happens when its web
// process ends is its owner's choice ("web-process-terminated").
WebKitWebView* new_page_view(WebKitWebView* related, bool transparent, DialogParent parent);

// Switches what the view draws behind its page: nothing (transparent) or the window colour.
void set_page_background(WebKitWebView* view, bool transparent);
// A panel's page background: transparent where a compositor blends it, else the colour of the card its page draws
// (web/shared/overlay.css), so that without a compositor the panel shows as its card, not as a card on a light
// rectangle.
void set_overlay_page_background(WebKitWebView* view, bool composited);

// Loads `url` when it is well formed; NULL or anything else leaves the view empty.
void load_page(WebKitWebView* view, const char* url);

}  // namespace orvit::native_linux
