#ifndef ORVIT_NATIVE_H
#define ORVIT_NATIVE_H
/*
 * The flat C interface between the core and the native shell.
 *
 * Calls go one way, from the core into the shell, as the functions below; events come back through the three
 * callbacks the core registers. Nothing that crosses this boundary carries an error or unwinds: every function
 * returns normally whatever it is given (on the C++ side each one is noexcept and catches everything).
 *
 * Conventions: `bool` is a one-byte boolean; strings are NUL-terminated UTF-8 owned by the caller unless a function
 * says otherwise. Unless stated, a function may be called from any thread and returns at once.
 *
 * On Linux this interface is implemented by the library orvit_native_linux (X11, GTK, GLib/GIO, libnotify and
 * PulseAudio); tests link the fake native layer in its place.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ORVIT_NATIVE_NOEXCEPT noexcept
extern "C" {
#else
#define ORVIT_NATIVE_NOEXCEPT
#endif

/* ---- Callbacks the core registers; the shell calls them on its main thread and they must not block. ---- */

/* kind: 1 modifier changed, 2 key down, 3 other mouse button down, 4 other mouse button up; code: key code or
 * button number truncated to 16 bits; modifier_flags: the event's modifier flags.
 *
 * Linux reports the X server's raw key and button events in these terms (macOS key codes and flags):
 *   Right Alt or ISO_Level3_Shift: kind 1, code 61, flag 0x80000 while Right Alt itself is held (a held Left Alt
 *   does not set it on these events); Left Alt: code 58, 0x80000;
 *   Control left/right: 59/62, 0x40000; Super left/right: 55/54, 0x100000; Shift left/right: 56/60, 0x20000;
 *   Escape: kind 2 code 53; Space: kind 2 code 49; any other key: kind 2 code 0xFFFF; key releases of other keys
 *   and auto-repeat report nothing;
 *   buttons 8/9 (back/forward): kind 3 down, 4 up, codes 3/4; the middle button: code 2; other buttons nothing.
 * The flags are the modifiers held after the event. Keys the program posts itself (paste, media key) are not
 * reported. Where Right Alt is AltGr in the keyboard group in use (ISO_Level3_Shift), its press is reported only
 * once it has been held alone for 320 ms (as long as a press must be held to dictate), or together with its release
 * when that comes first; a press with another key within those 320 ms (AltGr typing) is never reported, only its
 * release. event_time_ms is when the event happened, as Unix epoch milliseconds taken from the display server's
 * own time stamp (so a press reported late still carries the time it was made); 0 when it is not known. */
typedef void (*orvit_macos_input_event_callback)(int32_t kind, uint16_t code, uint64_t modifier_flags,
                                                 uint64_t event_time_ms);
/* action: 1 open app, 2 toggle recording, 3 how it works, 4 quit. */
typedef void (*orvit_macos_menu_action_callback)(int32_t action);
/* url: NUL-terminated bytes (meant to be UTF-8), owned by the shell for the duration of the call; never empty. */
typedef void (*orvit_macos_open_url_callback)(const char* url);

/* System-audio blocks: `count` signed 16-bit mono samples at 16 kHz, owned by the caller for the duration of the
 * call; `context` is the pointer given to orvit_sck_start_system_audio. Called on the capture's own thread, never
 * with a count of 0. */
typedef void (*orvit_sck_audio_callback)(const int16_t* samples, size_t count, void* context);

/* ---- Application shell ---- */

/* Stores the three callbacks (any may be NULL). Called once, before orvit_macos_run_app_shell. */
void orvit_macos_register_callbacks(orvit_macos_input_event_callback input, orvit_macos_menu_action_callback menu,
                                    orvit_macos_open_url_callback open_url) ORVIT_NATIVE_NOEXCEPT;

/* Builds the shell and runs its event loop on the calling thread, which must be the process main thread. Each
 * URL may be NULL. On Linux it initialises GTK when the session has an X11 display, installs the global input feed
 * once when the display lets the program watch and post input, then shows the main window, the panels and the tray
 * item (windowed) or, without a display, writes the main page URL once to standard output (headless), and runs the
 * loop until orvit_macos_quit_app, SIGINT, SIGTERM or SIGHUP. It returns only once the application has terminated; the
 * caller then ends the process without waiting for the core (a recording cut off this way stays in the spool). When the
 * X display goes away under a windowed run, it does not return: the menu callback hears Quit (4) as from the tray, and
 * once the core calls orvit_macos_quit_app (at most 5 s later) the program's temporary files are removed and the
 * process ends with status 0, all on the thread that met the loss. A session bus that goes away only takes the tray
 * item and the notifications with it. */
void orvit_macos_run_app_shell(const char* main_url, const char* banner_url, const char* pill_url,
                               bool minimize_on_close) ORVIT_NATIVE_NOEXCEPT;

/* Window commands: queued and applied later on the shell's main thread, in the order they were queued. */
void orvit_macos_show_main_window(void) ORVIT_NATIVE_NOEXCEPT;
void orvit_macos_set_banner_visible(bool visible, double width, double height) ORVIT_NATIVE_NOEXCEPT;
void orvit_macos_set_pill_visible(bool visible, double width, double height) ORVIT_NATIVE_NOEXCEPT;
/* NULL or invalid UTF-8 sets an empty badge. The text is copied before the call returns. */
void orvit_macos_set_menubar_badge(const char* text) ORVIT_NATIVE_NOEXCEPT;
/* A plain store, effective at once. */
void orvit_macos_set_minimize_on_close(bool minimize) ORVIT_NATIVE_NOEXCEPT;
/* Queues the termination of the application; orvit_macos_run_app_shell then returns. */
void orvit_macos_quit_app(void) ORVIT_NATIVE_NOEXCEPT;

/* ---- Native services ---- */

/* 0 not determined, 1 authorized, 2 denied or restricted. Linux has no per-application grant: always 1. */
int32_t orvit_macos_mic_auth_status(void) ORVIT_NATIVE_NOEXCEPT;
/* Asks for microphone access without waiting for the answer; nothing to ask on Linux. */
void orvit_macos_request_mic_access(void) ORVIT_NATIVE_NOEXCEPT;
/* Whether the program may watch global keys and post synthetic key events. On Linux: true exactly when an X11
 * display is reachable with the XTest and XInput2 (2.1 or later, for raw events) extensions; false on Wayland
 * sessions. `prompt` changes nothing on Linux. Blocks for one round trip to the display server. */
bool orvit_macos_accessibility_trusted(bool prompt) ORVIT_NATIVE_NOEXCEPT;
/* 1 when system audio can be captured without a further grant. On Linux: 1 exactly when the sound server answers
 * and its default output has a monitor source, else 0. Blocks for a few round trips to the sound server. */
int32_t orvit_macos_system_audio_status(void) ORVIT_NATIVE_NOEXCEPT;
/* Opens the URL with the desktop's default handler; NULL, empty or unparsable text does nothing. Blocks while the
 * handler is looked up and started (never until it exits). True when the handler was started. */
bool orvit_macos_open_url(const char* url) ORVIT_NATIVE_NOEXCEPT;
/* Opens the settings that match the kind ("microphone", "accessibility", "screen", "system_audio", anything else)
 * where the desktop has them; NULL or no settings program does nothing. True when a settings program was started
 * (never waiting for it to exit). */
bool orvit_macos_open_privacy_pane(const char* kind) ORVIT_NATIVE_NOEXCEPT;
/* Posts the media Play/Pause key; does nothing when it cannot. Blocks for one round trip to the display server. */
void orvit_macos_send_media_play_pause(void) ORVIT_NATIVE_NOEXCEPT;
/* Posts a desktop notification; NULL title or body posts nothing. Returns 0 at once; the notification is handed to
 * the notification daemon in the background, and no daemon means nothing is shown. */
int32_t orvit_macos_post_notification(const char* title, const char* body) ORVIT_NATIVE_NOEXCEPT;
/* Linux: posts the paste shortcut (Ctrl+V) as synthetic key events to the focused window. True only when every
 * key event was made and posted; false, posting nothing, while the display server holds a modifier key down (it
 * would join the shortcut). Blocks for two round trips to the display server. */
bool orvit_macos_post_paste_shortcut(void) ORVIT_NATIVE_NOEXCEPT;
/* Linux addition: waits until the user holds no modifier key (Shift, Control, Alt, AltGr, Super) as the input feed
 * sees them, for at most `limit_ms`. True when none is held (at once when none is, or when there is no input feed:
 * no display, a Wayland session); false when one is still held at the limit. Blocks: never call it on the shell's
 * thread. */
bool orvit_macos_wait_modifiers_released(uint32_t limit_ms) ORVIT_NATIVE_NOEXCEPT;

/* ---- Media players (Linux addition: MPRIS on the session bus) ---- */

/* Asks every MPRIS player on the session bus (the names org.mpris.MediaPlayer2.*) for its PlaybackStatus, pauses
 * exactly those that are "Playing" and remembers them in place of any earlier remembered set. Returns how many it
 * paused (0 when players answered and none played), or -1 when no player answered (no session bus, no such name, or
 * no reply within 500 ms): the caller may then fall back to the media key. Blocks for the bus round trips (at most
 * about 1 s); call it off the shell's thread. */
int32_t orvit_macos_pause_playing_media_players(void) ORVIT_NATIVE_NOEXCEPT;
/* Sends Play to exactly the players the last pause remembered and forgets them. False when it remembered none (the
 * pause, if any, was not made through MPRIS). Blocks like the pause. */
bool orvit_macos_resume_paused_media_players(void) ORVIT_NATIVE_NOEXCEPT;

/* ---- Clipboard (Linux addition: the macOS core reads and writes the pasteboard itself) ---- */

/* The clipboard's text as newly allocated UTF-8, to be freed with orvit_macos_free_cstring. NULL when the clipboard
 * holds no text, when its owner does not answer within 500 ms, or when there is no clipboard: no X11 display, a
 * Wayland session, or the shell is not running (those answer at once). The read runs on the shell's loop; the
 * caller blocks until it has: never call it on the shell's own thread. */
char* orvit_macos_read_clipboard_text(void) ORVIT_NATIVE_NOEXCEPT;
/* Puts the text on the clipboard; the program then owns it until another program takes it, and a clipboard manager
 * keeps it when the program ends. False when there is no clipboard (as above) or `text` is NULL or not valid UTF-8.
 * Runs on the shell's loop like the read and blocks until it has. */
bool orvit_macos_write_clipboard_text(const char* text) ORVIT_NATIVE_NOEXCEPT;

/* The clipboard's whole content, every form (target) its owner offers it in (text, rich text, an image, files),
 * saved so that it can be offered again after a paste. Opaque; owned by the caller. */
typedef struct orvit_macos_saved_clipboard orvit_macos_saved_clipboard;
/* Saves the clipboard's content: every form up to 16 MiB in all; above that only its text (noted in the log once).
 * NULL when the clipboard holds nothing, its owner does not answer within 500 ms, or there is no clipboard (as
 * above). Runs on the shell's loop like the read and blocks until it has. Free with
 * orvit_macos_free_saved_clipboard. */
orvit_macos_saved_clipboard* orvit_macos_save_clipboard(void) ORVIT_NATIVE_NOEXCEPT;
/* Offers the saved content on the clipboard again, in every form it was saved in; the program then owns it until
 * another program takes it. False when there is no clipboard or `saved` is NULL. Runs on the shell's loop like the
 * write and blocks until it has. */
bool orvit_macos_restore_clipboard(const orvit_macos_saved_clipboard* saved) ORVIT_NATIVE_NOEXCEPT;
/* NULL does nothing. */
void orvit_macos_free_saved_clipboard(orvit_macos_saved_clipboard* saved) ORVIT_NATIVE_NOEXCEPT;

/* ---- Probes for call detection ---- */

/* Each returns a newly allocated JSON array text ("[]" on any failure), to be freed with orvit_macos_free_cstring.
 * They may block while they connect to the sound server, ask the display server or read /proc: call them off the
 * runtime workers, unless they answer from memory (the sound server's table is listed, no X display, the camera
 * probe answers at once).
 *
 * Audio processes: [{"pid", "bundleId", "processName", "runningInput", "runningOutput"}], one entry per process
 * with running audio input or output (not this process, not the desktop's own sound tools).
 * Companion processes: ["name", ...], the current user's meeting companion processes, each name once. */
char* orvit_macos_query_audio_processes_json(void) ORVIT_NATIVE_NOEXCEPT;
char* orvit_macos_query_companion_call_processes_json(void) ORVIT_NATIVE_NOEXCEPT;
/* Linux addition (the macOS core reads the window list itself): the current desktop's visible application
 * windows, front to back (the active window first), without this process's: [{"owner": text, "title": text or
 * null, "pid": number, 0 when unknown}], at most 256. "[]" at once without an X11 display, on Wayland, or when the
 * window manager publishes no window list. A window that goes away while it is read is left out. */
char* orvit_macos_query_window_list_json(void) ORVIT_NATIVE_NOEXCEPT;
/* Frees a string returned by the three functions above or by orvit_macos_read_clipboard_text; NULL does nothing. */
void orvit_macos_free_cstring(char* text) ORVIT_NATIVE_NOEXCEPT;
/* Whether another process of the current user holds a camera open (virtual and streaming-software cameras do not
 * count). */
bool orvit_macos_is_camera_running_somewhere(void) ORVIT_NATIVE_NOEXCEPT;
/* Linux addition: whether orvit_macos_is_camera_running_somewhere would answer now from what it last found, without
 * reading /proc (it reads it when a camera node was opened, closed or plugged in, and every 10 s while one exists).
 * Never blocks. */
bool orvit_macos_camera_probe_answers_at_once(void) ORVIT_NATIVE_NOEXCEPT;

/* ---- Audio route and sleep watch ---- */

/* Installs the route watch the first time it is called; later calls do nothing. */
void orvit_macos_install_audio_route_listener(void) ORVIT_NATIVE_NOEXCEPT;
/* Each atomically clears its flag and returns its previous value. */
bool orvit_macos_take_audio_route_changed(void) ORVIT_NATIVE_NOEXCEPT;
bool orvit_macos_take_system_will_sleep(void) ORVIT_NATIVE_NOEXCEPT;

/* Linux additions (the macOS core only polls the flag, and macOS gives an application time before it sleeps).
 *
 * Called each time the system announces that it is about to sleep, right after the will-sleep flag is set, so that
 * the core can stop a recording at once rather than at its next poll. Called on the shell's loop; must not block.
 * `context` is handed back unchanged. A later registration replaces the earlier one; NULL removes it. */
typedef void (*orvit_macos_sleep_callback)(void* context);
void orvit_macos_register_sleep_callback(orvit_macos_sleep_callback callback, void* context) ORVIT_NATIVE_NOEXCEPT;
/* While held, the system's sleep waits for the program (a logind "delay" inhibitor, which logind bounds by its own
 * limit, 5 s by default): the core holds it while a meeting records and lets go once the recording is safe on
 * disk. Calls that change nothing do nothing. Returns at once: the lock is asked for in the background (without a
 * system bus or logind there is none, and sleep simply does not wait); letting go closes it at once. */
void orvit_macos_set_sleep_delay_held(bool held) ORVIT_NATIVE_NOEXCEPT;

/* ---- System-audio capture ---- */

/* Starts capturing what the machine plays and delivers it to `callback` with `context`. Returns an opaque handle,
 * or NULL when the callback is NULL or capture cannot start. Called from the audio worker thread; may block. */
void* orvit_sck_start_system_audio(orvit_sck_audio_callback callback, void* context) ORVIT_NATIVE_NOEXCEPT;
/* Stops and consumes the handle (NULL does nothing). After it returns the callback is never called again for this
 * handle, so the caller may free the context. */
void orvit_sck_stop_system_audio(void* handle) ORVIT_NATIVE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ORVIT_NATIVE_H */
