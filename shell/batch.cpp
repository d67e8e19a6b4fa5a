// corvane-convert: options, the per-module load sequence without boxes, and
// the one-line messages that stand in for the interactive program's boxes.
#include "shell/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "midiconv/midiconv.h"
#include "samplemap/samplemap.h"
#include "shell/shell.h"
#include "suggest/suggest.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* ProgramName = "corvane-convert";

const char* const UsageText =
    "Usage: corvane-convert [OPTIONS] MODULE...\n"
    "\n"
    "Converts Amiga modules (.MOD) into Standard MIDI Files without a screen,\n"
    "with the same settings and the same output as File > Convert of corvane.\n"
    "Each module's settings come from its settings file beside it (SONG.MOD ->\n"
    "SONG.mm), or from the analysis of its samples when it has none, then from\n"
    "corvane.map of the current folder (when it is missing, that is said once\n"
    "and the conversion goes on). The map is never written, and a settings file\n"
    "only by --suggest --save.\n"
    "\n"
    "  -o FILE              the MIDI file to write (one MODULE only)\n"
    "  -d DIR               write the MIDI files into DIR (default: beside each\n"
    "                       module, named as its settings file but with .mid:\n"
    "                       SONG.MOD -> SONG.mid, mod.corpses -> mod.corpses.mid)\n"
    "  --tree ROOT          with -d: every MODULE lies in the folder tree ROOT, and\n"
    "                       its MIDI file goes to the same place in the tree DIR\n"
    "                       (ROOT/a/x.mod -> DIR/a/x.mid, folders made as\n"
    "                       needed), so that modules of one name in different\n"
    "                       folders never share one; a module outside ROOT is\n"
    "                       an error for that module\n"
    "  --drum-channel N     MIDI channel 1 to 16 of all percussion (default 10)\n"
    "  --tempo-type 0|1     0 the normal tempo interpretation, 1 the older one\n"
    "                       (default 1)\n"
    "  --timing player      time the rows as players do instead: a row lasts\n"
    "                       speed x 2.5 / BPM seconds, with speed and BPM both\n"
    "                       from F (tempo events wherever either changes), and\n"
    "                       natural note lengths follow the same time; not\n"
    "                       with --tempo-type, which it replaces (a usage\n"
    "                       error); and the song is played as players play\n"
    "                       it: pattern loops (E6) loop, B and D jump where\n"
    "                       they say, and it ends where players end it (a jump\n"
    "                       back to a position played). --timing tempo-type,\n"
    "                       the default, plays every position once in order\n"
    "                       and a pattern loop once\n"
    "  --bends              write a sounding note's pitch changes as pitch\n"
    "                       bends on its channel instead of new notes: slides\n"
    "                       (1, 2, E1, E2), tone portamento (3, 5), vibrato (4,\n"
    "                       6) and each sample's finetune (1/8 semitone a step,\n"
    "                       into the key, the rest a bend); each melodic track\n"
    "                       with a channel of its own opens with its bend range\n"
    "                       (RPN 0, what its slides need, 2 to 24 semitones),\n"
    "                       a slide beyond it strikes a new note; arpeggios stay\n"
    "                       notes, drums never bend\n"
    "  --force              overwrite existing MIDI files (otherwise an existing\n"
    "                       file is an error for its module); a file written for\n"
    "                       another module of the same run is never overwritten\n"
    "  --quiet              no progress, no summary, no note of a missing map or\n"
    "                       of a settings file's size; errors are still shown\n"
    "  --guess              convert with suggested settings for every sample\n"
    "                       left untouched (instrument 0, no transposition and\n"
    "                       the volume shift 0,1,1 or the one the analysis\n"
    "                       proposes, after its settings file and the map): an\n"
    "                       instrument or drum key from how it sounds and its\n"
    "                       name, a transposition from its pitch, and a volume\n"
    "                       shift that brings the song's loudest notes to\n"
    "                       velocity 127; the notes follow the module's volume:\n"
    "                       a sounding note whose volume rises, or falls on a\n"
    "                       program that sustains, by 3 dB or more without a\n"
    "                       new note is struck again at its new volume (drums\n"
    "                       never are), volume 0 ends it, and a looped sample\n"
    "                       sounds until something ends it in its channel;\n"
    "                       every channel plays at volume 127 (controller 7),\n"
    "                       a note struck in a row whose volume slide reaches\n"
    "                       0 there ends where it does; --guess converts with\n"
    "                       --timing player and --bends (--timing tempo-type\n"
    "                       keeps the tempo type's timing)\n"
    "  --suggest            convert nothing: print per module a line '# MODULE'\n"
    "                       and a tab-separated table of every sample, with a\n"
    "                       header row: sample, name, program, drum_key, t1,\n"
    "                       t2, t3, add, multiply, divide (what --guess would\n"
    "                       apply), class, pitch_hz, confidence, evidence\n"
    "  --save               with --suggest: also write the suggestions into each\n"
    "                       module's settings file (samples not untouched keep\n"
    "                       their bytes; the map is never written)\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "  --                   the arguments after it are modules\n"
    "\n"
    "Progress and a summary line per module are shown only when standard error\n"
    "is a terminal. Each failure is one line on standard error naming the file.\n"
    "Exit status: 0 every module converted, 1 some module failed, 2 bad options.\n";

struct Options {
  std::optional<std::string> Output;       // -o
  std::optional<std::string> Dir;          // -d
  std::optional<std::string> Tree;         // --tree
  int DrumChannel = StartDrumChannel + 1;  // 1..16 as the user counts
  int TempoType = 1;
  std::optional<ConvertTiming> Timing;  // --timing, when given
  bool Bends = false;
  bool Force = false;
  bool Quiet = false;
  bool Guess = false;
  bool Suggest = false;
  bool Save = false;
  std::vector<std::string> Modules;
};

// Takes "N" whole, without a sign or trailing characters, within lo..hi.
bool ParseNumber(const std::string& text, int lo, int hi, int& value) {
  if (text.empty() || text.size() > 3) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  value = v;
  return true;
}

// The first sentence of a box's message (its lines after the heading and the
// empty line, joined), so that a line says what the box would have said.
std::string FirstSentence(const MsgTable& table) {
  std::string text;
  for (size_t i = 2; i < table.size(); ++i) {
    std::string line = table[i];
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) continue;
    if (!text.empty()) text += ' ';
    text += line;
  }
  size_t stop = text.find(". ");
  return stop == std::string::npos ? text : text.substr(0, stop + 1);
}

// The lines of a table from `first` on, each after a blank: what a box adds
// to the message it is based on.
std::string LinesAfter(const MsgTable& table, size_t first) {
  std::string text;
  for (size_t i = first; i < table.size(); ++i) text += " " + table[i];
  return text;
}

// --- MIDI files written whole ------------------------------------------------
// Each MIDI file is written to a temporary file beside its final name and
// takes that name only when it is complete, so that a conversion cut short
// (a full disk, a stop signal) leaves the old file or none, never part of
// one: a player would play a cut file as a song that ends early, and the
// next run without --force would refuse to replace it.

// The temporary file being written, for the stop signals' handler, which
// may call nothing but unlink: a fixed buffer, set before the flag.
char PendingTemp[4096];
volatile sig_atomic_t HavePending = 0;

// The stop signals, and those that end the program for a closed pipe or a
// file too large for its limit, which would leave the file as they found it.
const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};
constexpr size_t StopCount = std::size(StopSignals);

// Removes the temporary file, then ends the program as the signal would
// have.
void OnStopSignal(int sig) {
  if (HavePending) unlink(PendingTemp);
  signal(sig, SIG_DFL);
  raise(sig);
}

// The stop signals' handler for the length of a run (the batch tool also
// runs inside the test programs); the signals' own dispositions come back
// at its end. A signal ignored when the run began (nohup) stays ignored.
class StopSignalGuard {
 public:
  StopSignalGuard() {
    for (size_t i = 0; i < StopCount; ++i) {
      struct sigaction sa {};
      sa.sa_handler = OnStopSignal;
      sigemptyset(&sa.sa_mask);
      sigaction(StopSignals[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) sigaction(StopSignals[i], &sa, nullptr);
    }
  }
  ~StopSignalGuard() {
    for (size_t i = 0; i < StopCount; ++i) sigaction(StopSignals[i], &saved_[i], nullptr);
  }
  StopSignalGuard(const StopSignalGuard&) = delete;
  StopSignalGuard& operator=(const StopSignalGuard&) = delete;

 private:
  struct sigaction saved_[StopCount];
};

// The permissions a file made with open(..., 0666) would get.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Renames `from` to `to` unless something of that name exists, even one
// that another program makes at the same moment; EEXIST then, 0 when done,
// else the system's error. A file system without the kernel's no-replace
// rename gets a hard link, which never replaces either; one without hard
// links too (FAT) gets a look just before the rename, which leaves the
// smallest of moments for a race.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return errno;
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// One temporary file beside a MIDI file's final name, removed on every way
// out unless it was given that name.
class TempMidiFile {
 public:
  TempMidiFile() = default;
  TempMidiFile(const TempMidiFile&) = delete;
  TempMidiFile& operator=(const TempMidiFile&) = delete;
  ~TempMidiFile() { Drop(); }

  // Creates it in the folder of `final`, with the permissions of `keepMode`
  // (those of the file it is to replace) or a new file's, and opens `chan`
  // on it for writing. False with the reason in *why.
  bool Create(const std::string& final, const struct stat* keepMode, BufFile& chan,
              std::string* why) {
    const fs::path target(final);
    path_ = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    if (path_.size() >= sizeof PendingTemp) {
      path_.clear();
      *why = std::strerror(ENAMETOOLONG);
      return false;
    }
    // Made in the signal handler's buffer and named to it before it exists,
    // so that no moment is left when the file is there and the handler
    // does not know it: its unlink of a name not yet made does nothing.
    std::memcpy(PendingTemp, path_.c_str(), path_.size() + 1);
    HavePending = 1;
    int fd = mkostemp(PendingTemp, O_CLOEXEC);
    if (fd < 0) {
      HavePending = 0;
      *why = std::strerror(errno);
      path_.clear();
      return false;
    }
    path_ = PendingTemp;
    fchmod(fd, keepMode ? (keepMode->st_mode & 07777) : NewFileMode());
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
      *why = std::strerror(errno);
      close(fd);
      Drop();
      return false;
    }
    chan = BufFile{};
    chan.Handle.reset(f);
    return true;
  }

  // Gives the complete file its final name: in place of `replacing`, the
  // file that had that name when the conversion began (--force), as long as
  // the name still leads to it; without one, only while no file of that
  // name exists. 0, or the system's error: EEXIST when a file of that name
  // appeared, or was put in the old one's place, meanwhile (by another
  // process of the same batch, say), which is then kept.
  int Commit(const std::string& final, const struct stat* replacing) {
    int err = 0;
    if (!replacing) {
      err = RenameNoReplace(path_, final);
    } else {
      struct stat now {};
      if (stat(final.c_str(), &now) == 0 &&
          (now.st_dev != replacing->st_dev || now.st_ino != replacing->st_ino))
        err = EEXIST;
      else if (std::rename(path_.c_str(), final.c_str()) != 0)
        err = errno;
    }
    if (err == 0) {
      HavePending = 0;
      path_.clear();
    }
    return err;
  }

  void Drop() {
    if (path_.empty()) return;
    unlink(path_.c_str());
    HavePending = 0;
    path_.clear();
  }

 private:
  std::string path_;
};

class Batch {
 public:
  Batch(std::FILE* out, std::FILE* err, bool progress) : out_(out), err_(err), tty_(progress) {}

  int Run(int argc, char** argv) {
    std::optional<int> status = ParseArgs(argc, argv);
    if (status) return *status;
    const int16_t tempoType = static_cast<int16_t>(opt_.TempoType);
    convert_ = opt_.Guess ? GuessedOptions(tempoType) : ConvertOptions{};
    convert_.TempoType = tempoType;
    if (opt_.Timing) convert_.Timing = *opt_.Timing;
    if (opt_.Bends) convert_.Bends = convert_.Finetune = true;
    showProgress_ = tty_ && !opt_.Quiet;
    StopSignalGuard stopSignals;
    int failed = 0;
    for (const std::string& module : opt_.Modules)
      if (!ConvertOne(module)) ++failed;
    // The tables are what --suggest makes: standard output on a full disk
    // or a closed pipe would lose them without a word.
    if (opt_.Suggest && (std::fflush(out_) != 0 || std::ferror(out_))) {
      Fail("standard output", std::string("the suggestions could not be written: ") +
                                  std::strerror(errno));
      ++failed;
    }
    return failed == 0 ? BatchOk : BatchFailed;
  }

 private:
  // nullopt to go on converting; a status to stop with.
  std::optional<int> ParseArgs(int argc, char** argv) {
    bool onlyModules = false;
    bool tempoTypeGiven = false;
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      if (onlyModules || arg.empty() || arg[0] != '-' || arg == "-") {
        opt_.Modules.push_back(arg);
        continue;
      }
      if (arg == "--") {
        onlyModules = true;
        continue;
      }
      if (arg == "--help") {
        std::fputs(UsageText, out_);
        return BatchOk;
      }
      if (arg == "--version") {
        std::fprintf(out_, "%s 0.2\n", ProgramName);
        return BatchOk;
      }
      if (arg == "--force") {
        opt_.Force = true;
        continue;
      }
      if (arg == "--quiet") {
        opt_.Quiet = true;
        continue;
      }
      if (arg == "--bends") {
        opt_.Bends = true;
        continue;
      }
      if (arg == "--guess" || arg == "--suggest" || arg == "--save") {
        (arg == "--guess" ? opt_.Guess : arg == "--suggest" ? opt_.Suggest : opt_.Save) = true;
        continue;
      }
      // The options with a value take it as the next argument or after '='.
      std::string name = arg, value;
      bool hasValue = false;
      size_t eq = arg.find('=');
      if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        hasValue = true;
      }
      if (name != "-o" && name != "-d" && name != "--drum-channel" && name != "--tempo-type" &&
          name != "--timing" && name != "--tree")
        return Usage("unknown option " + arg);
      if (!hasValue) {
        if (i + 1 >= argc) return Usage("option " + name + " needs a value");
        value = argv[++i];
      }
      if (name == "-o") {
        if (value.empty()) return Usage("option -o needs a file name");
        opt_.Output = value;
      } else if (name == "-d") {
        if (value.empty()) return Usage("option -d needs a folder name");
        opt_.Dir = value;
      } else if (name == "--tree") {
        if (value.empty()) return Usage("option --tree needs a folder name");
        opt_.Tree = value;
      } else if (name == "--drum-channel") {
        if (!ParseNumber(value, 1, MidiChannels, opt_.DrumChannel))
          return Usage("--drum-channel takes a channel from 1 to 16, not '" + value + "'");
      } else if (name == "--timing") {
        if (value != "player" && value != "tempo-type")
          return Usage("--timing takes player or tempo-type, not '" + value + "'");
        opt_.Timing = value == "player" ? ConvertTiming::Player : ConvertTiming::TempoType;
      } else if (!ParseNumber(value, 0, 1, opt_.TempoType)) {
        return Usage("--tempo-type takes 0 or 1, not '" + value + "'");
      } else {
        tempoTypeGiven = true;
      }
    }
    if (opt_.Modules.empty()) return Usage("no module given");
    if (opt_.Output && opt_.Dir) return Usage("-o and -d cannot be used together");
    if (opt_.Output && opt_.Modules.size() > 1)
      return Usage("-o names the output of one module only");
    if (opt_.Save && !opt_.Suggest) return Usage("--save goes with --suggest");
    if (opt_.Suggest && opt_.Guess)
      return Usage("--suggest prints what --guess would apply and converts nothing; give one");
    if (opt_.Suggest && (opt_.Output || opt_.Dir || opt_.Force))
      return Usage("--suggest writes no MIDI file: -o, -d and --force do not go with it");
    // Player timing replaces the tempo types; the one given would be
    // ignored without a word.
    if (opt_.Timing == ConvertTiming::Player && tempoTypeGiven)
      return Usage("--timing player times the rows itself: --tempo-type does not go with it");
    if (opt_.Guess && !opt_.Timing && tempoTypeGiven)
      return Usage("--guess times the rows as players do: --tempo-type goes with --timing tempo-type");
    if (opt_.Tree && !opt_.Dir)
      return Usage("--tree mirrors its folders under the folder of -d; give -d DIR");
    if (opt_.Dir) {
      std::error_code ec;
      if (!fs::is_directory(*opt_.Dir, ec)) return Usage("-d " + *opt_.Dir + ": not a folder");
    }
    if (opt_.Tree) {
      std::error_code ec;
      if (!fs::is_directory(*opt_.Tree, ec))
        return Usage("--tree " + *opt_.Tree + ": not a folder");
    }
    return std::nullopt;
  }

  int Usage(const std::string& why) {
    std::fprintf(err_, "%s: %s (see %s --help)\n", ProgramName, why.c_str(), ProgramName);
    return BatchUsage;
  }

  // The progress line or the summary that replaces it, written over the
  // line before.
  void Status(const std::string& text) {
    std::string line = "\r" + text;
    if (text.size() < statusWidth_) line.append(statusWidth_ - text.size(), ' ');
    statusWidth_ = text.size();
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
  }

  void EndStatus() {
    if (statusWidth_ == 0) return;
    Status("");
    std::fputs("\r", err_);
  }

  bool Fail(const std::string& file, const std::string& why) {
    EndStatus();
    std::fprintf(err_, "%s: %s: %s\n", ProgramName, file.c_str(), why.c_str());
    return false;
  }

  // Where `module` lies in the tree of --tree, as a path relative to its
  // root; none for a module outside it. Taken from the names as given, not
  // through links, so that what `find ROOT` lists is always inside.
  std::optional<fs::path> PlaceInTree(const std::string& module) const {
    std::error_code ec;
    const fs::path at = fs::absolute(module, ec).lexically_normal();
    const fs::path root = fs::absolute(*opt_.Tree, ec).lexically_normal();
    const fs::path rel = at.lexically_relative(root);
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return std::nullopt;
    return rel;
  }

  std::string OutputFor(const std::string& module) const {
    if (opt_.Output) return *opt_.Output;
    if (opt_.Tree) {
      const fs::path rel = PlaceInTree(module).value_or(fs::path());
      const fs::path name = ModuleStem(rel.filename().string()) + ".mid";
      return (fs::path(*opt_.Dir) / rel.parent_path() / name).string();
    }
    // Named as the settings file is, so that two modules of one folder
    // never share a MIDI file ("mod.corpses" -> "mod.corpses.mid").
    fs::path name = ModuleStem(fs::path(module).filename().string()) + ".mid";
    if (opt_.Dir) return (fs::path(*opt_.Dir) / name).string();
    return (fs::path(module).parent_path() / name).string();
  }

  // The progress line of the module being converted; `context` is the Batch.
  static void ShowPass(void* context, int pass, int passes) {
    Batch& batch = *static_cast<Batch*>(context);
    batch.Status(batch.module_ + ": pass " + std::to_string(pass + 1) + " of " +
                 std::to_string(passes));
  }

  bool ConvertOne(const std::string& module) {
    module_ = module;
    mod_ = LoadedModule{};
    std::error_code ec;
    if (fs::is_directory(module, ec)) return Fail(module, "is a folder, not a MOD file");
    std::string why;
    if (!OpenIn(mod_.File, module, &why)) return Fail(module, "cannot open the file: " + why);
    bool ok = opt_.Suggest ? Suggest(module) : Convert(module);
    CloseIn(mod_.File);
    return ok;
  }

  // The module load sequence without boxes: the headers, the settings
  // file (or the analysis's proposals) into `loaded` as well, then the map.
  bool Load(const std::string& module, SampleTable& loaded) {
    if (!ReadModSpecs(mod_.File, mod_.SongName, mod_.Samples, mod_.Head)) {
      int channels = mod_.Samples.NumSamples == 0 ? TagChannels(mod_.File) : ModChannels;
      return Fail(module, FirstSentence(MODE) + LinesAfter(ModeFor(channels), MODE.size()));
    }
    SettingsRead read;
    LoadSettings(mod_.Samples, module, mod_.File, mod_.Head, &read);
    // A settings file of another size than the module's samples need (one
    // edited by hand, or made for another module) is read as it stands,
    // bytes missing at its end as 0; that is said once for each file.
    if (!read.File.empty() && read.Bytes != read.Expected && !opt_.Quiet &&
        std::find(sizeNoted_.begin(), sizeNoted_.end(), read.File) == sizeNoted_.end()) {
      sizeNoted_.push_back(read.File);
      EndStatus();
      std::fprintf(err_,
                   "%s: %s: the settings file holds %llu bytes where the %llu samples of %s need "
                   "%llu; %s\n",
                   ProgramName, read.File.c_str(), static_cast<unsigned long long>(read.Bytes),
                   static_cast<unsigned long long>(read.Expected / SettingsRecordBytes),
                   module.c_str(), static_cast<unsigned long long>(read.Expected),
                   read.Bytes < read.Expected ? "the missing ones are read as 0"
                                              : "the ones beyond them are not read");
    }
    loaded = mod_.Samples;
    std::string why;
    const MapLookup map = ApplyMap(mod_.Samples, &why);
    // As anywhere else in the program: no memory ends the run.
    if (map == MapLookup::OutOfMemory) throw std::bad_alloc();
    if ((map == MapLookup::NoMap || map == MapLookup::Unreadable) && !mapNoted_) {
      mapNoted_ = true;
      // A map that is there and cannot be read is a fault, said even then.
      if (!opt_.Quiet || map == MapLookup::Unreadable)
        std::fprintf(err_, "%s: corvane.map: %s; the samples keep the settings of their modules\n",
                     ProgramName,
                     map == MapLookup::NoMap ? "Cannot locate the file in the current folder"
                                             : why.c_str());
    }
    return true;
  }

  // `evidence`: the table's last column, shown by --suggest only.
  std::vector<Suggestion> Suggestions(bool evidence) {
    if (!meter_) meter_ = std::make_unique<SoundMeter>();
    MeasureSong(mod_.File, mod_.Head, mod_.Samples, *meter_, sounds_);
    return SuggestSettings(mod_.Samples, sounds_.Sounds, sounds_.Usage, evidence);
  }

  // --suggest: the table on standard output; with --save, the settings
  // file: the suggestions for the untouched samples, the bytes the file
  // had (or the analysis proposed) for the others.
  bool Suggest(const std::string& module) {
    SampleTable loaded;
    if (!Load(module, loaded)) return false;
    const std::vector<Suggestion> suggestions = Suggestions(true);
    if (modulesShown_++ > 0) std::fputc('\n', out_);
    std::fputs(TableHeading(module).c_str(), out_);
    std::fputs(SuggestionTable(mod_.Samples, suggestions).c_str(), out_);
    if (!opt_.Save) return true;
    ApplySuggestions(loaded, suggestions);
    std::string why;
    if (!SaveDefaults(loaded, module, &why))
      return Fail(SettingsFileName(module), "the suggestions were not saved: " + why);
    return true;
  }

  bool Convert(const std::string& module) {
    if (opt_.Tree && !PlaceInTree(module))
      return Fail(module, "is not in the tree " + *opt_.Tree + " (--tree), so its MIDI file has "
                          "no place under " + *opt_.Dir);
    SampleTable loaded;
    if (!Load(module, loaded)) return false;
    if (opt_.Guess) ApplySuggestions(mod_.Samples, Suggestions(false));
    int channels = ChooseChannels(mod_.Samples, opt_.DrumChannel - 1);
    if (channels > MidiChannels)
      return Fail(module,
                  "You have selected too many different instruments: " + std::to_string(channels) +
                      " (a maximum of 16, including 1 drum instrument)");

    std::string output = OutputFor(module);
    std::error_code ec;
    fs::file_status status = fs::symlink_status(output, ec);
    if (fs::exists(status)) {
      if (fs::equivalent(output, module, ec)) return Fail(output, "is the module itself");
      // Two modules of one run that lead to the same output (one base name
      // from two folders with -d, a module given twice) would leave only
      // the last one's file; --force is for files from before the run.
      if (const std::string* first = WrittenFor(output))
        return Fail(output, "is already the MIDI file of " + *first + " in this run; " + module +
                                " is not converted");
      if (!opt_.Force)
        return Fail(output, "You have chosen a file which already exists (--force overwrites it)");
      if (fs::is_directory(status)) return Fail(output, "is a folder, not a MIDI file");
    }
    // A file of data is replaced whole, where a link leads; something else
    // (a device such as /dev/null) is written into as before.
    std::string final = output;
    struct stat old {};
    const bool exists = stat(output.c_str(), &old) == 0;
    if (fs::is_symlink(status)) final = fs::weakly_canonical(output, ec).string();
    if (exists && !S_ISREG(old.st_mode)) {
      if (!WriteInto(output)) return false;
    } else {
      BufFile mid;
      TempMidiFile temp;
      std::string why;
      // The tree's folders, made as they are needed (another process may
      // make the same ones at the same moment).
      const fs::path folder = fs::path(final).parent_path();
      if (opt_.Tree && !folder.empty() && !fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        std::error_code made;
        if (ec && !fs::is_directory(folder, made))
          return Fail(folder.string(), "cannot create the folder: " + ec.message());
      }
      if (!temp.Create(final, exists ? &old : nullptr, mid, &why))
        return Fail(output, "cannot create the MIDI file: " + why);
      int written = ConvertMOD(mod_.File, mid, mod_.SongName, mod_.Samples, mod_.Head, convert_,
                               showProgress_ ? &Batch::ShowPass : nullptr, this);
      if (!CloseOut(mid)) written = 0;
      // The old file, or none, stays: a half-written one would pass for a
      // song that ends early.
      if (!written) return Fail(output, FirstSentence(MIDWE));
      int err = temp.Commit(final, exists ? &old : nullptr);
      if (err == EEXIST && !opt_.Force)
        return Fail(output,
                    "You have chosen a file which already exists (it appeared while the module "
                    "was converted; --force overwrites it)");
      if (err == EEXIST)
        return Fail(output,
                    "was written by another program while the module was converted, and is kept");
      if (err != 0)
        return Fail(output, std::string("cannot create the MIDI file: ") + std::strerror(err));
    }
    struct stat st {};
    if (stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      written_.push_back({st.st_dev, st.st_ino, module});
    if (showProgress_) {
      Status(module + " -> " + output);
      std::fputs("\n", err_);
      statusWidth_ = 0;
    }
    return true;
  }

  // The conversion written straight into `output`, something other than a
  // file of data that exists already (a device such as /dev/null or
  // /dev/full): there is nothing to replace whole.
  bool WriteInto(const std::string& output) {
    BufFile mid;
    std::string why;
    if (!OpenOut(mid, output, &why)) return Fail(output, "cannot create the MIDI file: " + why);
    int written = ConvertMOD(mod_.File, mid, mod_.SongName, mod_.Samples, mod_.Head, convert_,
                             showProgress_ ? &Batch::ShowPass : nullptr, this);
    if (!CloseOut(mid)) written = 0;
    if (!written) return Fail(output, FirstSentence(MIDWE));
    return true;
  }

  // The module whose MIDI file written in this run `output` leads to, or
  // none.
  const std::string* WrittenFor(const std::string& output) const {
    struct stat st {};
    if (stat(output.c_str(), &st) != 0) return nullptr;
    for (const Written& w : written_)
      if (w.Dev == st.st_dev && w.Ino == st.st_ino) return &w.Module;
    return nullptr;
  }

  // A MIDI file written in this run (a plain file), by its identity on disk.
  struct Written {
    dev_t Dev;
    ino_t Ino;
    std::string Module;
  };

  std::FILE* out_;
  std::FILE* err_;
  bool tty_;
  bool showProgress_ = false;
  bool mapNoted_ = false;
  std::vector<std::string> sizeNoted_;  // settings files of the wrong size said so
  size_t statusWidth_ = 0;
  std::string module_;
  LoadedModule mod_;  // the module being converted, afresh for each
  Options opt_;
  ConvertOptions convert_;  // from the options, for every module
  std::unique_ptr<SoundMeter> meter_;  // made at the first suggestion, kept for the others
  SongSounds sounds_;
  int modulesShown_ = 0;
  std::vector<Written> written_;
};

}  // namespace

int BatchConvertMain(int argc, char** argv, std::FILE* out, std::FILE* err, bool progress) {
  Batch batch(out, err, progress);
  return batch.Run(argc, argv);
}
