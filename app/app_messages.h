// The converter's user-visible texts: captions, box texts and the errors of the app layer,
// with the one function that raises those errors. A "%s" in a text stands for an argument,
// filled in by FormatAppText in the order given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tolvo {

// An error text and the exception class it is raised as.
struct TAppError {
  enum class TClass : std::uint8_t { ecException, ecInvalidGraphicOperation };
  std::string_view Text;
  TClass Class = TClass::ecException;
};

namespace app_msg {

// Names.
inline constexpr std::string_view AppTitle = "Tolvo 2.3";
// The command's name, which starts every error on the terminal.
inline constexpr std::string_view ProgramName = "tolvo";
// Organization and application under which Qt keeps the settings.
inline constexpr std::string_view OrganizationName = "Kelpra";
inline constexpr std::string_view ApplicationName = "Tolvo";
// The window's caption until start-up gives it one.
inline constexpr std::string_view FormCaption = "Form1";
// What a pasted picture is called in the caption and in the names the save dialogs propose.
inline constexpr std::string_view PastedName = "Clipboard";
// Appended to a graphic class's filter in the file dialogs.
inline constexpr std::string_view AllFilesFilter = "|All Files (*.*)|*.*";
// Offered by the "Load BMP" dialog after the bitmaps: such pictures load as a bitmap does.
inline constexpr std::string_view PictureFilesFilter =
    "|PNG and JPEG pictures (*.png;*.jpg;*.jpeg)|*.png;*.jpg;*.jpeg";

// Captions.
inline constexpr std::string_view BitmapLoadedCaption = "%s - %s";  // name, title
inline constexpr std::string_view GifLoadedCaption = "%s   %s";     // title, name
inline constexpr std::string_view BitmapSavedCaption = "BMP %s Saved.  %s";
inline constexpr std::string_view GifSavedCaption = "GIF %s Saved.  %s";
inline constexpr std::string_view PngSavedCaption = "PNG %s Saved.  %s";

// Boxes.
inline constexpr std::string_view SetupDone =
    "Association with GIF and BMP files created!\n\n"
    "Right-Click any .bmp or .gif file and choose what you want to do with it.";
inline constexpr std::string_view UninstallDone =
    "Association with GIF and BMP files removed!\n\n"
    "Run tolvo /setup again if you would like to create associations.";
inline constexpr std::string_view PickColorHint = "Click the image to select transparent color!";
inline constexpr std::string_view ReplaceQuestion = "%s exists. Replace?";
inline constexpr std::string_view NothingToPaste =
    "The clipboard holds no GIF image and no bitmap.";
inline constexpr std::string_view NeedsWindow =
    "%s needs a display (DISPLAY or WAYLAND_DISPLAY) to open its window.\n"
    "Without one it converts: tolvo /a|/t|/ay|/ty SOURCE [DESTINATION], "
    "or tolvo /setup, tolvo /uninstall.";
// A display answers but the window program cannot be started; the argument names it and
// says why.
inline constexpr std::string_view WindowProgramMissing =
    "Cannot start the window program: %s; going on without the window.";
// Why a program file could not be started: its name and the system's reason.
inline constexpr std::string_view ProgramFileReason = "\"%s\". %s";
// The window program started by hand, without tolvo's command line.
inline constexpr std::string_view WindowProgramUsage =
    "the window program is started by tolvo, not by hand";
// The terminal's error lines: program and message, or program, file and message.
inline constexpr std::string_view TerminalError = "%s: %s";
inline constexpr std::string_view TerminalFileError = "%s: %s: %s";
// tolvo --version.
inline constexpr std::string_view VersionText = AppTitle;
// tolvo --help: the command line in short.
inline constexpr std::string_view Usage =
    "Usage: tolvo [FILE]\n"
    "       tolvo /a|/t|/ay|/ty SOURCE [DESTINATION]\n"
    "       tolvo /setup | /uninstall\n"
    "       tolvo --help | --version\n"
    "\n"
    "  tolvo                opens the window\n"
    "  tolvo FILE           opens the window with FILE loaded (BMP, GIF, PNG or JPEG)\n"
    "  tolvo /a SRC [DEST]  converts SRC (BMP, PNG or JPEG to GIF, GIF to BMP; a DEST\n"
    "                       ending in .png is written as PNG); asks before replacing\n"
    "                       DEST\n"
    "  tolvo /t SRC [DEST]  as /a, with the bitmap's bottom-left color made\n"
    "                       transparent\n"
    "  tolvo /ay SRC [DEST] as /a, replaces DEST without asking\n"
    "  tolvo /ty SRC [DEST] as /t, replaces DEST without asking\n"
    "  tolvo /setup         adds \"Open with Tolvo\" and the \"Convert to\" commands to\n"
    "                       the file manager\n"
    "  tolvo /uninstall     removes them again\n"
    "\n"
    "SRC's format is told by its content; SRC - reads standard input (DEST is then\n"
    "needed). Without DEST the result goes beside SRC with the other extension\n"
    "(.gif, or .bmp for a GIF). Switches are case-insensitive. A file named like an\n"
    "option is given as ./--help.\n"
    "Without a display the conversions run on the terminal; exit status 0 when done,\n"
    "1 when it failed, 2 when the window was asked for or the command line is not one\n"
    "of the above. See tolvo(1).";
// A command line that start-up refuses (nothing is converted): what is wrong, then Usage.
inline constexpr std::string_view UnknownSwitch =
    "\"%s\" is not a conversion switch (/a, /t, /ay or /ty)";
inline constexpr std::string_view StandardInputNeedsDestination =
    "the source - is standard input: name a DESTINATION";
inline constexpr std::string_view TooManyArguments =
    "too many arguments: a conversion takes a switch, SOURCE and DESTINATION; \"%s\" is one "
    "more (convert one file per command)";
// The destination of a conversion is its source, an animation (name, frame count): the
// result would keep only the first frame. Asked with /a and /t, refused with /ay and /ty.
inline constexpr std::string_view SelfConversionQuestion =
    "%s is the source, an animation of %s frames; the result keeps only its first frame. "
    "Replace?";
// Shown for std::bad_alloc, which carries no text of its own.
inline constexpr std::string_view OutOfMemory = "Out of memory";

// Errors.
inline constexpr TAppError NoWorkingBitmap{"There is no working bitmap",
                                           TAppError::TClass::ecInvalidGraphicOperation};
inline constexpr TAppError NoProgramPath{"Cannot find the path of the running program"};
inline constexpr TAppError NoHomeFolder{"Cannot find the home folder of the current user"};
inline constexpr TAppError PathHoldsControlCharacter{
    "The path \"%s\" holds a control character and cannot be written as a command"};
inline constexpr TAppError CannotCreateFolder{"Cannot create folder \"%s\". %s"};
inline constexpr TAppError CannotSetPermissions{"Cannot set the permissions of \"%s\""};
inline constexpr TAppError CannotDeleteFile{"Cannot delete file \"%s\""};
inline constexpr TAppError CannotWriteSettings{"Cannot write the settings file \"%s\""};
inline constexpr TAppError NoClipboard{"There is no clipboard"};
inline constexpr TAppError ClipboardAlreadyOpen{"The clipboard is already open"};
inline constexpr TAppError ClipboardNotOpen{"The clipboard is not open"};
inline constexpr TAppError SelfConversionRefused{
    "This is the source, an animation of %s frames: the result would keep only its first "
    "frame, so the file is left as it is. Name another destination"};

}  // namespace app_msg

// text with each "%s" replaced by the next argument; a "%s" left without an argument stays.
// Arguments are inserted as they are, so a "%s" inside one is not replaced again.
[[nodiscard]] std::string FormatAppText(std::string_view text,
                                        std::initializer_list<std::string_view> arguments = {});

// Raises the error's class (Exception or EInvalidGraphicOperation) with its formatted text.
[[noreturn]] void RaiseAppError(const TAppError& error,
                                std::initializer_list<std::string_view> arguments = {});

}  // namespace tolvo
