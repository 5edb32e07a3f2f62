#include "app/man_page.h"

#include <fmt/format.h>

#include "app/remote_help.h"
#include "app/startup.h"

namespace ondula {

std::string roff_text(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // A "." opens a request at the start of a line; "\&" makes it plain text. ("'" does too, but
    // it is always escaped below.)
    if (line_start && c == '.') out += "\\&";
    line_start = false;
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        // A minus sign, not a hyphen: options and values copied from the page must work.
        out += "\\-";
        break;
      // groff would print these as typographic quotes and modifier letters; commands, paths
      // and values need the plain characters.
      case '\'':
        out += "\\(aq";
        break;
      case '`':
        out += "\\(ga";
        break;
      case '~':
        out += "\\(ti";
        break;
      case '^':
        out += "\\(ha";
        break;
      case '\n':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// One tagged paragraph: the name in bold, the help below it.
void append_entry(std::string& page, std::string_view name, std::string_view value,
                  std::string_view help) {
  page += ".TP\n";
  page += fmt::format("\\fB{}\\fR", roff_text(name));
  if (!value.empty()) page += fmt::format(" \\fI{}\\fR", roff_text(value));
  page += fmt::format("\n{}\n", roff_text(help));
}

}  // namespace

std::string man_page(std::string_view version) {
  std::string page = fmt::format(
      ".TH ONDULA 1 \"\" \"ondula {}\" \"User Commands\"\n"
      // Left-aligned, no hyphenation: a page of option and variable names.
      ".ad l\n"
      ".nh\n"
      ".SH NAME\n"
      "ondula \\- LFO generator for stage lighting, sending OSC over UDP\n"
      ".SH SYNOPSIS\n"
      ".B ondula\n"
      "[\\fIoptions\\fR]\n"
      ".SH DESCRIPTION\n"
      "{}\n"
      ".PP\n"
      "With a window, Start publishes and Stop freezes the values, which go on being sent. "
      "Ctrl+C, SIGTERM and SIGHUP close the program through the same sequence as the "
      "window's close button, with exit code 0.\n"
      ".SH OPTIONS\n",
      roff_text(version), roff_text(program_summary()));
  for (const OptionSpec& option : option_table()) {
    std::string name = option.name;
    if (option.alias != nullptr) name = std::string(option.alias) + ", " + name;
    append_entry(page, name, option.value_name != nullptr ? option.value_name : "", option.help);
  }
  page +=
      ".SH REMOTE CONTROL\n"
      "OSC 1.0 over UDP, on port 8000 (or the next free one of 20) unless ONDULA_OSC_PORT says "
      "otherwise. Types: f real, i whole number, s text, T true or false (or 1 and 0), si text "
      "and whole number. A value may also end the address: /ondula/master/size/0.5.\n";
  for (const RouteHelp& route : remote_routes())
    append_entry(page, route.route, "", route.help);
  page += ".SH ENVIRONMENT\n";
  for (const HelpEntry& entry : environment_table())
    append_entry(page, entry.name, "", entry.help);
  page += ".SH FILES\n";
  for (const HelpEntry& entry : files_table())
    append_entry(page, entry.name, "", entry.help);
  page +=
      ".SH EXIT STATUS\n"
      "0 when the program closes normally, also on SIGTERM and SIGHUP; 2 when an option or "
      "setting cannot be used (one line says which); 1 when start-up fails.\n"
      ".SH EXAMPLES\n"
      ".TP\n"
      "\\fBondula \\-\\-headless \\-\\-preset \"Dimmer chase\" \\-\\-out 192.168.1.20:7000\\fR\n"
      "Publish a shipped look to a lighting controller without a window.\n"
      ".SH SEE ALSO\n"
      "The user unit ondula\\-headless.service runs "
      "\\fBondula \\-\\-headless \\-\\-quiet\\-out\\fR as a systemd user service: "
      "\\fBsystemctl \\-\\-user enable \\-\\-now ondula\\-headless\\fR.\n";
  return page;
}

}  // namespace ondula
