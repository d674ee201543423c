/*
 * Turns a CLI11 command tree into two texts on a stream: a roff man page and a bash completion
 * script. Both writers go through the app's own options and its subcommands, asking the same small
 * helpers for names, value types and choices, and keep no state between calls. Text from the app
 * passes through Roff on its way to the man page. The script takes names and choices as they are,
 * inside single quotes, so they must hold nothing that ends such a quote.
 */
#include "cli/manual.h"

#include <string>
#include <vector>

#include "cli/command.h"

namespace {

// Text safe inside a roff line: backslashes and dashes escaped, no request at a line's start.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // The test looks at the escaped text, where a leading dash or backslash has already become an
  // escape. "\&" prints nothing but keeps the dot from being first, so ".wav" becomes "\&.wav" and
  // is shown as text. Only the start of the whole string is guarded, so callers pass single lines.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// CLI11 gives a flag a maximum of 0 items, since it takes no value.
bool IsFlag(const CLI::Option* o) {
  return o->get_items_expected_max() == 0;
}

// "{pulse,alsa,jack}" for a choice, else the value's type as --help names it (TEXT, INT, ...).
std::string ValueName(const CLI::Option* o) {
  // CLI11 joins the type and its validators with colons: "TEXT:{pulse,alsa}" gives "{pulse,alsa}"
  // and "INT:POSITIVE" gives "INT". Without a colon `colon` is npos, and the last substr returns
  // the whole name.
  const std::string type = o->get_type_name();
  const size_t colon = type.find(':');
  if (colon != std::string::npos && type.compare(colon + 1, 1, "{") == 0) {
    return type.substr(colon + 1);
  }
  return type.substr(0, colon);
}

// The choices of a choice option ("pulse alsa jack"), "" for others.
std::string Choices(const CLI::Option* o) {
  std::string choices = ValueName(o);
  // The size test comes first: it keeps front() off an empty string and `size() - 2` below from
  // wrapping.
  if (choices.size() < 2 || choices.front() != '{') return std::string();
  choices = choices.substr(1, choices.size() - 2);
  for (char& c : choices)
    if (c == ',') c = ' ';
  return choices;
}

// The filter that accepts everything matters: without one, CLI11 returns only the subcommands
// chosen on a parsed command line, and here the defined ones are wanted.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// CLI11 calls an option positional when it has a positional name, even if it has dashed names too.
// Together with Named this puts each option in exactly one of the two lists.
std::vector<const CLI::Option*> Positionals(const CLI::App& command) {
  return command.get_options([](const CLI::Option* o) { return o->get_positional(); });
}

std::vector<const CLI::Option*> Named(const CLI::App& command) {
  return command.get_options([](const CLI::Option* o) { return !o->get_positional(); });
}

// The dots go inside the brackets: an optional FILE that may be repeated is shown as "[FILE...]",
// a required one as "FILE...".
std::string PositionalName(const CLI::Option* o) {
  std::string name = o->get_name();
  if (o->get_items_expected_max() > 1) name += "...";
  return o->get_required() ? name : "[" + name + "]";
}

// "\fB\-o\fR, \fB\-\-output\fR \fITEXT\fR"; a positional by its name.
std::string OptionTerm(const CLI::Option* o) {
  // CLI11 stores names without their leading dashes, so the dashes are added below, already
  // escaped, and only the rest of each name goes through Roff.
  if (o->get_positional()) return "\\fI" + Roff(PositionalName(o)) + "\\fR";
  std::string term;
  for (const std::string& s : o->get_snames())
    term += (term.empty() ? "" : ", ") + std::string("\\fB\\-") + Roff(s) + "\\fR";
  for (const std::string& l : o->get_lnames())
    term += (term.empty() ? "" : ", ") + std::string("\\fB\\-\\-") + Roff(l) + "\\fR";
  if (!IsFlag(o)) term += " \\fI" + Roff(ValueName(o)) + "\\fR";
  return term;
}

// .TP takes the next line as the tag and what follows as its indented text, so the term and the
// description must each have a line of their own.
void WriteOptions(const std::vector<const CLI::Option*>& options, std::ostream& out) {
  for (const CLI::Option* o : options) {
    out << ".TP\n" << OptionTerm(o) << "\n" << Roff(o->get_description());
    if (o->get_required()) out << " (required)";
    out << "\n";
  }
}

}  // namespace

// The date field of .TH is left empty, so the page depends only on the app, the version and
// `paths`.
void WriteManPage(const CLI::App& app, const ManualPaths& paths, std::ostream& out) {
  out << ".TH QUAVELOX 1 \"\" \"quavelox " << QUAVELOX_VERSION
      << "\" \"User Commands\"\n"
      // Ragged right: long option names and paths would leave lines that a narrow terminal
      // cannot justify.
      << ".ad l\n"
      << ".SH NAME\nquavelox \\- wavetable MIDI synthesizer tool\n"
      << ".SH SYNOPSIS\n";
  // roff fills these short lines into one; the .br at the end of each round gives every command
  // its own synopsis line.
  for (const CLI::App* command : Commands(app)) {
    out << ".B quavelox " << Roff(command->get_name()) << "\n";
    if (Named(*command).size() > 1) out << "[\\fIoptions\\fR]\n";  // more than --help
    for (const CLI::Option* p : Positionals(*command))
      out << "\\fI" << Roff(PositionalName(p)) << "\\fR\n";
    out << ".br\n";
  }
  out << ".B quavelox\n\\fB\\-\\-version\\fR | \\fB\\-\\-help\\fR\n"
      << ".SH DESCRIPTION\n"
      << "quavelox renders Standard MIDI Files to WAV, FLAC, Ogg, Opus, AIFF, AU or raw files "
         "(22,050 Hz 16-bit stereo WAV unless asked otherwise), plays them "
         "on the sound device, runs as a softsynth with a MIDI input port, lists the merged "
         "event stream the engine builds from a MIDI file, turns SoundFont 2 files into banks "
         "and shows what a bank or a SoundFont holds.\n"
      << ".PP\nEach command has \\fB\\-\\-help\\fR; this page lists the same options.\n"
      << ".SH OPTIONS\n";
  WriteOptions(Named(app), out);
  out << ".SH COMMANDS\n";
  // A full stop is added after each command's description, so the description itself should not
  // end with one.
  for (const CLI::App* command : Commands(app)) {
    out << ".SS " << Roff(command->get_name()) << "\n" << Roff(command->get_description()) << ".\n";
    const std::vector<const CLI::Option*> positionals = Positionals(*command);
    if (!positionals.empty()) WriteOptions(positionals, out);
    WriteOptions(Named(*command), out);
  }
  // From here on the text is fixed, apart from the bank directory. Exit codes, files and
  // environment variables are not read from the app, so a change to them in the commands must be
  // repeated here by hand.
  out << ".SH EXIT STATUS\n"
      << ".TP\n.B 0\nSuccess.\n"
      << ".TP\n.B 1\nThe operation failed; the message on standard error names the file. A "
         "failed write to standard output counts too.\n"
      << ".TP\n.B 2\nBad usage.\n"
      << ".TP\n.B 128 + N\nStopped by signal N (130 for Ctrl\\-C); a render leaves no partial "
         "file.\n"
      << ".SH FILES\n"
      << ".TP\n.B DLSTable.DAT, DLSWave.dat\nA bank's two files, always read from one "
         "directory: the one \\fB\\-\\-bank\\fR names; without it the current directory when it "
         "holds DLSTable.DAT, else the default bank.\n"
      << ".TP\n.I " << Roff(paths.bankDirectory)
      << "\nThe default General MIDI bank (also found beside the tool, in "
         "../share/quavelox/bank).\n"
      << ".TP\n.I $XDG_CONFIG_HOME/quavelox/quavsyn.ini\nThe engine's mixer settings (else "
         "\\fI~/.config/quavelox/quavsyn.ini\\fR). \\fBrender\\fR, \\fBplay\\fR and "
         "\\fBlive\\fR never write it.\n"
      << ".SH ENVIRONMENT\n"
      << ".TP\n.B XDG_CONFIG_HOME, HOME\nWhere the settings file lies.\n"
      << ".TP\n.B JACK_DEFAULT_SERVER\nThe JACK server \\fBplay\\fR and \\fBlive\\fR use.\n"
      << ".TP\n.B PULSE_SERVER\nThe PulseAudio server \\fBplay\\fR and \\fBlive\\fR try first.\n"
      << ".SH SEE ALSO\n.BR fluidsynth (1),\n.BR timidity (1)\n";
}

void WriteBashCompletion(const CLI::App& app, std::ostream& out) {
  // The script takes the first word before the cursor that has no leading dash as the command. IFS
  // is a newline so that a file name with spaces stays one candidate; each word list sets it to a
  // space for its own compgen.
  out << "# bash completion for quavelox, made from its command line\n"
      << "_quavelox() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      << "  local command= i\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    case ${COMP_WORDS[i]} in -*) ;; *) command=${COMP_WORDS[i]}; break ;; esac\n"
      << "  done\n"
      << "  local IFS=$'\\n'\n"
      << "  case $command in\n"
      << "    '')\n";
  // `names` has no leading space but every top option brings one, so "render play" and " -h
  // --help" join into one list, "render play -h --help".
  std::string names, topOptions;
  for (const CLI::App* command : Commands(app))
    names += (names.empty() ? "" : " ") + command->get_name();
  for (const CLI::Option* o : Named(app)) {
    for (const std::string& s : o->get_snames())
      topOptions += " -" + s;
    for (const std::string& l : o->get_lnames())
      topOptions += " --" + l;
  }
  out << "      COMPREPLY=($(IFS=' ' compgen -W '" << names << topOptions << "' -- \"$cur\"))\n"
      << "      return ;;\n";
  // For each command `options` collects every spelling of its named options, and `valueCases` gets
  // one shell case for each option that takes a value.
  for (const CLI::App* command : Commands(app)) {
    std::string options, valueCases;
    for (const CLI::Option* o : Named(*command)) {
      std::vector<std::string> spellings;
      for (const std::string& s : o->get_snames())
        spellings.push_back("-" + s);
      for (const std::string& l : o->get_lnames())
        spellings.push_back("--" + l);
      std::string pattern;
      // The same spellings feed both lists: -o and --output add " -o --output" to `options` and
      // make the case pattern "-o|--output".
      for (const std::string& s : spellings) {
        options.append(" ").append(s);
        pattern.append(pattern.empty() ? "" : "|").append(s);
      }
      // A flag has no value to complete. It is skipped only after its spellings went into
      // `options`; skipped earlier, it would never be offered.
      if (IsFlag(o)) continue;
      // A choice completes to its values, a number to nothing, anything else to a path.
      const std::string choices = Choices(o), type = ValueName(o);
      // `true` prints nothing, so after an option that wants a number COMPREPLY is empty.
      std::string reply = "compgen -f -- \"$cur\"";
      if (!choices.empty())
        reply = "IFS=' ' compgen -W '" + choices + "' -- \"$cur\"";
      else if (type == "INT" || type == "UINT" || type == "FLOAT")
        reply = "true";
      valueCases.append("        ").append(pattern).append(")\n");
      valueCases.append("          COMPREPLY=($(").append(reply).append("))\n");
      valueCases.append("          return ;;\n");
    }
    out << "    " << command->get_name() << ")\n";
    // The value cases come before the dash test and return, so the word after --output is
    // completed as its value even when it starts with a dash.
    if (!valueCases.empty()) out << "      case $prev in\n" << valueCases << "      esac\n";
    // `options` starts with a space, which is dropped here; the empty test is needed because
    // substr(1) on an empty string throws.
    out << "      if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(IFS=' ' compgen -W '" << options.substr(options.empty() ? 0 : 1)
        << "' -- \"$cur\"))\n"
        << "      else\n"
        << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "      fi\n"
        << "      return ;;\n";
  }
  // "-o filenames" lets readline treat candidates as file names, adding a slash to directories and
  // quoting special characters.
  out << "  esac\n"
      << "}\n"
      << "complete -o filenames -F _quavelox quavelox\n";
}
