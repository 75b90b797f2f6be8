/*
 * Compiles the text of a dialogue into the parts of a Lore file. One pass over the lines checks
 * them and collects instructions, labels, groups and the names of the resources used. The
 * instructions are then written out once per language, into one byte stream and one pool of
 * strings and Lua chunks that the languages share, with a row of stream positions for each
 * language. The writing pass relies on what the reading pass has proved, such as that an endif has
 * its if and a goto its label, so the two cannot be swapped.
 */
#include "lore_source.h"

#include <lua.hpp>

#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "pack_error.h"
#include "text/lore_chunks.h"
#include "text/lore_file.h"
#include "text/lore_opcodes.h"

namespace qvpack {
namespace {

// The words that end up in the program. The words group, item and file are not among them: they
// fill the group tables while being read and leave no instruction.
enum class Op { Speaker, Voice, Say, Do, If, ElseIf, Else, EndIf, Label, Goto, Stop };

// One instruction of the dialogue. `text` holds a line per language for the three
// translatable instructions, `argument` the rest of the line for the others.
struct Instruction {
  Op op;
  // Kept for the messages of the writing pass and for the place line of each Lua chunk.
  int line;
  std::vector<std::string> text;
  // Which languages had a line of their own, so that a second one is refused; the others keep the
  // text of the instruction's line.
  std::vector<bool> translated;
  std::string argument;
};

// A piece of a line: plain text, or a Lua expression whose value is inserted.
struct Piece {
  bool lua;
  std::string text;
};

// Strips spaces and tabs only; a text of nothing else becomes empty.
std::string trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// One object compiles one source: its tables grow through both passes and are never reset, so
// compile is to be called once.
class LoreCompiler {
 public:
  LoreCompiler(const std::vector<std::string>& languages, std::string descriptionFile, std::string field,
               std::string sourceName, std::vector<LoreNamedResource>& named)
      : descriptionFile_(std::move(descriptionFile)),
        field_(std::move(field)),
        sourceName_(std::move(sourceName)),
        named_(named) {
    languages_ = languages;
    checker_ = luaL_newstate();
  }
  ~LoreCompiler() {
    if (checker_) lua_close(checker_);
  }

  qv::LoreFileParts compile(const std::string& source) {
    parse(source);
    for (size_t language = 0; language < languages_.size(); ++language) emitLanguage(language);
    qv::LoreFileParts parts;
    parts.groups = groups_;
    parts.labels = labels_;
    parts.voiceNameOffsets = voiceOffsets_;
    // Copied only now, because writing the languages still adds strings and chunks to the pool.
    parts.pool = pool_;
    // The strings come first, so their offsets stay valid; stream and rows follow. With 100 bytes
    // of strings, 40 of stream, two languages and three labels, the stream runs from 100 to 140
    // and the rows take 2 * 4 * 4 = 32 bytes more.
    parts.streamStart = uint32_t(pool_.size());
    parts.pool += stream_;
    parts.streamEnd = uint32_t(parts.pool.size());
    for (const std::vector<int32_t>& row : rows_)
      for (int32_t position : row) parts.pool.append(reinterpret_cast<const char*>(&position), 4);
    return parts;
  }

 private:
  [[noreturn]] void fail(int line, const std::string& message) const {
    refuse(descriptionFile_, field_ + ": " + sourceName_ + (line > 0 ? " line " + std::to_string(line) : std::string()),
           message);
  }

  // --- Reading the source -------------------------------------------------------------

  void parse(const std::string& source) {
    std::istringstream lines(source);
    std::string raw;
    for (int number = 1; std::getline(lines, raw); ++number) {
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      // Editors on Windows start UTF-8 text with a byte-order mark; it is not part of the
      // first instruction.
      if (number == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);
      // poolString ends a text with a zero byte, so one inside the text would pass for its end.
      if (raw.find('\0') != std::string::npos) fail(number, "contains a zero byte");
      const std::string line = trim(raw);
      // Only a whole line can be a comment: a # further along belongs to the text.
      if (line.empty() || line[0] == '#') continue;
      if (firstLine_ == 0) firstLine_ = number;
      const size_t space = line.find_first_of(" \t");
      const std::string word = line.substr(0, space);
      // "say  Hello there" gives the word "say" and the rest "Hello there"; a word alone has an
      // empty rest.
      const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
      // Translations are tried first, since "fr:" would otherwise be refused as an unknown
      // instruction.
      if (translation(word, rest, number)) continue;
      readInstruction(word, rest, number);
    }
    if (!openIfs_.empty()) fail(openIfs_.back(), "an if without its endif");
    // A goto may name a label further down, so the names can be checked only after the last line.
    for (const auto& [label, line] : gotos_)
      if (!labelNumbers_.count(label)) fail(line, "no label '" + label + "'");
    if (labels_.empty()) fail(firstLine_, "no label: readers start at a label, so a Lore without one says nothing");
  }

  // "fr: text" after a say, speaker or voice line: that line in another language.
  bool translation(const std::string& word, const std::string& rest, int number) {
    if (word.size() < 2 || word.back() != ':') return false;
    const std::string language = word.substr(0, word.size() - 1);
    size_t index = 0;
    while (index < languages_.size() && languages_[index] != language) ++index;
    if (index == languages_.size()) {
      if (instructionOps().count(language) || language == "group" || language == "item" || language == "file")
        return false;  // an instruction written with a colon: refused as unknown
      std::string list;
      for (const std::string& listed : languages_) list += (list.empty() ? "" : ", ") + listed;
      fail(number, "'" + language + "' is not one of the game's languages (" + list +
                       "): add it to \"languages\" in the game's description, or write the line in one of these");
    }
    // The first language is the one the instruction lines are written in, so it has no translation
    // lines.
    if (index == 0) fail(number, "the " + language + " text is the line itself");
    if (!translatable_) fail(number, "a translation follows a say, speaker or voice line");
    // translatable_ is set only while the last line read, translations aside, is a speaker, voice
    // or say, so the program's last instruction is the one being translated.
    Instruction& target = program_.back();
    if (target.translated[index]) fail(number, "a second " + language + " text");
    target.text[index] = rest;
    target.translated[index] = true;
    checkText(target, rest, number);
    // A language may have its own clip, and each clip named must exist, not just the first
    // language's.
    if (target.op == Op::Voice) nameVoice(rest, number, word + " " + rest);
    return true;
  }

  static const std::map<std::string, Op, std::less<>>& instructionOps() {
    static const std::map<std::string, Op, std::less<>> ops = {
        {"speaker", Op::Speaker}, {"voice", Op::Voice}, {"say", Op::Say},       {"do", Op::Do},
        {"if", Op::If},           {"elseif", Op::ElseIf}, {"else", Op::Else}, {"endif", Op::EndIf},
        {"label", Op::Label},     {"goto", Op::Goto},   {"stop", Op::Stop}};
    return ops;
  }

  // The engine's loader finds every voice clip as a streamed Audio resource.
  void nameVoice(const std::string& clip, int number, const std::string& how) {
    named_.push_back({"Audio", clip + std::string(qv::loreVoiceSetting), number, how});
  }

  void readInstruction(const std::string& word, const std::string& rest, int number) {
    // Cleared before anything else, so that a translation after a group, an item or a do is
    // refused instead of landing on an earlier say.
    translatable_ = false;
    if (word == "group") return readGroup(rest, number);
    if (word == "item" || word == "file") return readItem(word == "file", rest, number);
    auto found = instructionOps().find(word);
    if (found == instructionOps().end()) fail(number, "unknown instruction '" + word + "'");
    Instruction instruction{found->second, number, {}, {}, rest};
    switch (instruction.op) {
      case Op::Speaker:
      case Op::Voice:
      case Op::Say:
        // Each language starts with the line's own text. With the languages en, fr and de, "say
        // Hello" stores Hello three times, and "fr: Bonjour" then replaces the second; de keeps
        // Hello.
        instruction.text.assign(languages_.size(), rest);
        instruction.translated.assign(languages_.size(), false);
        checkText(instruction, rest, number);
        translatable_ = true;
        break;
      case Op::Do:
      case Op::If:
      case Op::ElseIf:
        if (rest.empty()) fail(number, word + " needs Lua code");
        // The reader's Next hands a statement out as the end of its step, and every step
        // begins by clearing the line fields: a voice-over set before the statement is gone
        // when the say comes.
        if (instruction.op == Op::Do && voiceLine_ > 0)
          fail(number, "a do between the voice of line " + std::to_string(voiceLine_) +
                           " and its say (the statement ends the reader's step, which drops the voice-over): "
                           "put the voice after the do, right before its say");
        // An expression alone is not a Lua chunk, so a condition is checked behind "return ", just
        // as emitLanguage stores it.
        checkLua(instruction.op == Op::Do ? rest : "return " + rest, number);
        if (instruction.op == Op::If) openIfs_.push_back(number);
        if (instruction.op == Op::ElseIf && openIfs_.empty()) fail(number, "an elseif without its if");
        break;
      case Op::Else:
      case Op::EndIf:
        if (!rest.empty()) fail(number, word + " stands alone");
        if (openIfs_.empty()) fail(number, "an " + word + " without its if");
        // Only endif closes the if; an else leaves it open. That nothing but endif follows the
        // else is checked in emitLanguage.
        if (instruction.op == Op::EndIf) openIfs_.pop_back();
        break;
      case Op::Label:
        if (rest.empty() || rest.find_first_of(" \t") != std::string::npos) fail(number, "expected 'label NAME'");
        // With labels kept outside ifs, a goto can leave an if but never jump into one.
        if (!openIfs_.empty()) fail(number, "a label inside an if");
        if (labelNumbers_.count(rest)) fail(number, "a second label '" + rest + "'");
        if (labels_.size() == qv::maxLoreLabels) fail(number, "more than 65534 labels");
        labels_.push_back(rest);
        // Numbers start at 1, as the label is already in the list: place 0 of each row is the
        // prologue's.
        labelNumbers_[rest] = labels_.size();
        break;
      case Op::Goto:
        if (rest.empty() || rest.find_first_of(" \t") != std::string::npos) fail(number, "expected 'goto LABEL'");
        // The line is kept for the message, should the label never come.
        gotos_.emplace_back(rest, number);
        break;
      case Op::Stop:
        if (!rest.empty()) fail(number, "stop stands alone");
        break;
    }
    // The prologue runs until its first line, and the reader then starts at a label: a
    // line there would be lost, and with it every statement after it. Moving to the label
    // also forgets the speaker and the voice-over.
    if (labels_.empty()) {
      if (instruction.op == Op::Say)
        fail(number, "a say before the first label (readers start at a label; the lines before it are never read)");
      if (instruction.op == Op::Speaker)
        fail(number, "a speaker before the first label (a reader starts at a label, which forgets the speaker): "
                     "name it after the label");
      if (instruction.op == Op::Voice)
        fail(number, "a voice before the first label (a reader starts at a label, which drops the voice-over): "
                     "put it right before its say");
    }
    if (instruction.op == Op::Voice) {
      voiceLine_ = number;
      nameVoice(rest, number, "voice " + rest);
    }
    if (instruction.op == Op::Say) voiceLine_ = 0;
    program_.push_back(std::move(instruction));
  }

  // Runs the same split as emitText but keeps only its refusals, so mistakes in a translation are
  // reported at the translation's own line.
  void checkText(const Instruction& instruction, const std::string& text, int number) {
    if (instruction.op == Op::Voice) {
      if (text.empty()) fail(number, "voice needs an Audio resource name");
      // A clip name is not split, so braces in it are not taken for expressions.
      return;
    }
    const std::vector<Piece> pieces = splitPieces(text, number);
    for (const Piece& piece : pieces)
      if (piece.lua) checkLua("return " + piece.text, number);
    // "{title} Anna" makes two pieces and is refused: emitText writes only the first piece of a
    // speaker.
    if (instruction.op == Op::Speaker && pieces.size() > 1)
      fail(number, "a speaker is plain text or one {expression}");
  }

  void readGroup(const std::string& rest, int number) {
    std::istringstream words(rest);
    std::string name, kind, extra;
    words >> name >> kind;
    // A third word is refused, so neither a group's name nor its kind can hold a blank.
    if (name.empty() || kind.empty() || (words >> extra)) fail(number, "expected 'group NAME KIND'");
    size_t index = 0;
    while (index < qv::loreItemKinds.size() && qv::loreItemKinds[index] != kind) ++index;
    if (index == qv::loreItemKinds.size()) fail(number, "unknown kind '" + kind + "'");
    if (groups_.size() == 255) fail(number, "more than 255 groups");
    if (!groupNames_.insert(name).second) fail(number, "a second group '" + name + "'");
    // A group is a field of the reader table, set before the reader's own: one of these
    // names would hide them (a group "Next" makes every r:Next() call the group).
    static const std::set<std::string> readerNames = {"Next", "Jump", "jump", "speaker", "voiceover", "text"};
    if (readerNames.count(name))
      fail(number, "a group named '" + name +
                       "', one of the reader's own names (Next, Jump, jump, speaker, voiceover, text): name it otherwise");
    // The kind is stored as its place in loreItemKinds, and readItem turns it back into the kind's
    // name.
    groups_.push_back({poolString(name), uint8_t(index), {}});
    // Keys must differ only within one group, so the next group may use the same ones again.
    groupKeys_.clear();
  }

  void readItem(bool fileOnly, const std::string& rest, int number) {
    const size_t space = rest.find_first_of(" \t");
    if (space == std::string::npos) fail(number, "expected 'item KEY RESOURCE' or 'file KEY RESOURCE'");
    if (groups_.empty()) fail(number, "an item before its group");
    const std::string key = rest.substr(0, space);
    // The key ends at the first blank, while the resource name may hold blanks: "item hero big
    // hero.png" gives the key "hero" and the resource "big hero.png".
    const std::string resource = trim(rest.substr(space));
    if (!groupKeys_.insert(key).second) fail(number, "a second item '" + key + "' in the group");
    if (groups_.back().items.size() == 255) fail(number, "more than 255 items in a group");
    // Counts across all groups, unlike the limit of 255 above.
    if (++itemCount_ > 65535) fail(number, "more than 65535 items");
    groups_.back().items.push_back({poolString(key), poolString(resource), fileOnly});
    named_.push_back({std::string(qv::loreItemKinds[groups_.back().kindIndex]), resource, number,
                      (fileOnly ? "file " : "item ") + key + " " + resource});
  }

  // Cuts a text into plain pieces and expressions: "Hi {name}, {{x}}" gives the plain "Hi ", the
  // expression "name" and the plain ", {x}". Both passes use it, so what was checked is what gets
  // written.
  std::vector<Piece> splitPieces(const std::string& text, int number) const {
    std::vector<Piece> pieces;
    std::string plain;
    for (size_t at = 0; at < text.size(); ++at) {
      const char c = text[at];
      // Tested before the single braces, so a doubled brace in plain text is always one literal
      // brace and never opens an expression.
      if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
        plain += c;
        ++at;
      } else if (c == '}') {
        fail(number, "a } without its { (write }} for the brace itself)");
      } else if (c == '{') {
        int depth = 1;
        size_t end = at + 1;
        // Nested braces are counted, so "{#{1, 2}}" yields "#{1, 2}". Doubled braces have no
        // special meaning here, and those in Lua strings count too: an expression's braces must
        // balance.
        for (; end < text.size() && depth > 0; ++end) depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
        if (depth != 0) fail(number, "a { without its } (write {{ for the brace itself)");
        // `end` is one past the closing brace, so the length leaves out both braces. For "{name}"
        // at 0, `end` is 6 and the length is 4.
        const std::string expression = trim(std::string_view(text).substr(at + 1, end - at - 2));
        if (expression.empty()) fail(number, "an empty {}");
        if (!plain.empty()) pieces.push_back({false, std::move(plain)});
        plain.clear();
        pieces.push_back({true, expression});
        // Steps to the closing brace; the loop's own increment then moves past it.
        at = end - 1;
      } else {
        plain += c;
      }
    }
    // An empty text still gives one empty plain piece, which lets emitText read pieces[0] without
    // a test.
    if (!plain.empty() || pieces.empty()) pieces.push_back({false, plain});
    return pieces;
  }

  // Compiled here to refuse a mistake now rather than as a warning in the running game.
  void checkLua(const std::string& chunk, int number) {
    if (chunk.size() > qv::maxLoreChunkLength) fail(number, "Lua code longer than 32767 bytes");
    // The chunk is compiled but never run, so syntax errors are caught here while a misspelt
    // variable is not.
    if (luaL_loadbufferx(checker_, chunk.data(), chunk.size(), "=", "t") != LUA_OK) {
      const std::string message = lua_tostring(checker_, -1) ? lua_tostring(checker_, -1) : "does not compile";
      // The message was copied first, as Lua may free its string once it leaves the stack.
      lua_settop(checker_, 0);
      fail(number, "Lua: " + message);
    }
    // Drops the compiled function, or the stack would grow with each chunk of the source.
    lua_settop(checker_, 0);
  }

  // --- The pool -------------------------------------------------------------------------

  int32_t poolString(const std::string& text) {
    // Equal texts share one copy. In an empty pool "hero" gets offset 0 and "map" 5, after the
    // zero byte; a second "hero" gets 0 again and adds nothing.
    auto [found, added] = strings_.try_emplace(text, int32_t(pool_.size()));
    if (added) {
      pool_ += text;
      pool_ += '\0';
    }
    return found->second;
  }
  // A chunk is stored as its source after a first line "@<source>:<line>", which the
  // engine makes the chunk's name, so a warning of the running game reads
  // "lore/intro.lore:12:1: ..." and leads to line 12 of the .lore file, where a chunk
  // without it would take the name "=" and say only ":1: ...". ("@" names keep their end
  // when too long for Lua's messages, so the line survives a long path.) The engine runs
  // no precompiled chunk: Lua does not verify one.
  int32_t poolChunk(const std::string& code, int line) {
    const std::string chunk = "@" + sourceName_ + ":" + std::to_string(line) + "\n" + code;
    if (chunk.size() > qv::maxLoreChunkLength) fail(line, "Lua code longer than 32767 bytes with its place line");
    // Kept apart from strings_, because a chunk has its length in front. The place line is part of
    // the key, so equal code on two lines is stored twice, while the same line shares its chunk
    // between languages.
    auto [found, added] = chunks_.try_emplace(chunk, int32_t(pool_.size()));
    if (added) {
      // The length goes first in two bytes, low byte first: 300 is stored as 2C 01. The returned
      // offset points at these bytes, not at the code.
      pool_ += char(chunk.size() & 0xff);
      pool_ += char(chunk.size() >> 8);
      pool_ += chunk;
    }
    return found->second;
  }
  // Returns the clip's place in voiceOffsets_, not a pool offset; languages naming the same clip
  // share it.
  int32_t voice(const std::string& name, int number) {
    auto [found, added] = voices_.try_emplace(name, int32_t(voiceOffsets_.size()));
    if (added) {
      // Keeps the highest index at 32766, which still fits the signed 16 bits of Voice16.
      if (voiceOffsets_.size() == 32767) fail(number, "more than 32767 voice clips");
      voiceOffsets_.push_back(poolString(name));
    }
    return found->second;
  }

  // --- The entry stream -----------------------------------------------------------------

  void byte(int value) { stream_ += char(value); }
  void byte(qv::LoreOp op) { byte(int(op)); }
  void int32(int32_t value) { stream_.append(reinterpret_cast<const char*>(&value), 4); }
  // An operand in its short form (opcode `shortForm`, int16) when it fits, else the wide.
  void operand(qv::LoreOp shortForm, int32_t value) {
    // Offset 300 takes three bytes with its opcode, offset 40000 takes five. Values are pool
    // offsets, so they are never negative.
    if (value <= 32767) {
      byte(shortForm);
      const int16_t v = int16_t(value);
      stream_.append(reinterpret_cast<const char*>(&v), 2);
    } else {
      byte(qv::wideForm(shortForm));
      int32(value);
    }
  }
  // Counted from the start of the stream, not of the pool, so strings added later do not move it.
  int32_t here() const { return int32_t(stream_.size()); }
  size_t placeholder() {
    const size_t at = stream_.size();
    // Always four bytes, whatever the target: a jump filled in later must not shift the bytes
    // after it.
    int32(-1);
    return at;
  }
  // Overwrites the four bytes reserved at `at`, which must come from placeholder().
  void land(size_t at, int32_t position) { std::memcpy(&stream_[at], &position, 4); }

  void emitText(const std::string& text, int number, bool speaker) {
    const std::vector<Piece> pieces = splitPieces(text, number);
    if (speaker) {
      if (pieces[0].lua)
        operand(qv::LoreOp::SpeakerChunk, poolChunk("return " + pieces[0].text, number));
      else
        operand(qv::LoreOp::Speaker, poolString(pieces[0].text));
      return;
    }
    // Plain text needs no Composite around it; a say made of a single expression does, to have its
    // value taken as text.
    if (pieces.size() == 1 && !pieces[0].lua) return operand(qv::LoreOp::Line, poolString(pieces[0].text));
    // "Hi {name}" becomes Composite, Line "Hi ", Statement "return name", End.
    byte(qv::LoreOp::Composite);
    for (const Piece& piece : pieces) {
      if (piece.lua)
        operand(qv::LoreOp::Statement, poolChunk("return " + piece.text, number));
      else
        operand(qv::LoreOp::Line, poolString(piece.text));
    }
    byte(qv::LoreOp::End);  // any byte but a piece's ends the line
  }

  struct OpenIf {
    size_t falseTarget = std::string::npos;  // the pending condition's jump target
    // One jump for each branch that ended in an elseif or else, all filled in at the endif.
    std::vector<size_t> endJumps;
  };

  void emitLanguage(size_t language) {
    // One place per label after the prologue's. Each label of the list is also in the program, so
    // no -1 is left at the end.
    std::vector<int32_t> row(labels_.size() + 1, -1);
    row[0] = here();
    std::vector<OpenIf> ifs;
    std::vector<std::pair<size_t, std::string>> gotos;
    bool inPrologue = true;
    for (const Instruction& instruction : program_) {
      switch (instruction.op) {
        case Op::Speaker:
          emitText(instruction.text[language], instruction.line, true);
          break;
        case Op::Voice: {
          const int32_t index = voice(instruction.text[language], instruction.line);
          // Indexes 0 to 255 fit one byte, so the first 256 clips take the shorter form.
          if (index < 256) {
            byte(qv::LoreOp::Voice8);
            byte(index);
          } else {
            byte(qv::LoreOp::Voice16);
            const int16_t v = int16_t(index);
            stream_.append(reinterpret_cast<const char*>(&v), 2);
          }
          break;
        }
        case Op::Say:
          emitText(instruction.text[language], instruction.line, false);
          break;
        case Op::Do:
          operand(qv::LoreOp::Statement, poolChunk(instruction.argument, instruction.line));
          break;
        case Op::If:
          ifs.emplace_back();
          operand(qv::LoreOp::Condition, poolChunk("return " + instruction.argument, instruction.line));
          // The target for a false condition is not known yet; the next elseif, else or endif
          // fills it in.
          ifs.back().falseTarget = placeholder();
          break;
        case Op::ElseIf:
        case Op::Else: {
          OpenIf& open = ifs.back();
          // An else clears falseTarget, so finding none here means that the if has had its else.
          if (open.falseTarget == std::string::npos) fail(instruction.line, "an else or elseif after the else of its if");
          // The branch before ends with a jump to the endif, and the false condition lands after
          // that jump. "if a, say X, else, say Y, endif" becomes: Condition a (false: to Y), X,
          // Jump past Y, Y.
          byte(qv::LoreOp::Jump);
          open.endJumps.push_back(placeholder());
          land(open.falseTarget, here());
          open.falseTarget = std::string::npos;
          if (instruction.op == Op::ElseIf) {
            operand(qv::LoreOp::Condition, poolChunk("return " + instruction.argument, instruction.line));
            open.falseTarget = placeholder();
          }
          break;
        }
        case Op::EndIf: {
          const OpenIf& open = ifs.back();
          // Without an else, a false last condition goes straight on after the endif.
          if (open.falseTarget != std::string::npos) land(open.falseTarget, here());
          for (size_t jump : open.endJumps) land(jump, here());
          // Last, because `open` refers to the element removed here.
          ifs.pop_back();
          break;
        }
        case Op::Label:
          if (inPrologue) byte(qv::LoreOp::End);  // the prologue ends where the dialogue begins
          inPrologue = false;
          // Taken after the End above, so the first label does not start on the prologue's End.
          row[labelNumbers_.at(instruction.argument)] = here();
          break;
        case Op::Goto:
          byte(qv::LoreOp::Jump);
          // The label may come later in this language, so its position is filled in after the
          // loop.
          gotos.emplace_back(placeholder(), instruction.argument);
          break;
        case Op::Stop:
          byte(qv::LoreOp::End);
          break;
      }
    }
    // Stops the last label's dialogue when the source has no stop there.
    byte(qv::LoreOp::End);
    // Positions come from this language's own row, so a goto never leads into another language's
    // copy of the dialogue.
    for (const auto& [at, label] : gotos) land(at, row[labelNumbers_.at(label)]);
    rows_.push_back(std::move(row));
  }

  std::string descriptionFile_, field_, sourceName_;
  std::vector<LoreNamedResource>& named_;
  std::vector<std::string> languages_;
  // Used only to compile chunks for checking; one state serves the whole source.
  lua_State* checker_ = nullptr;

  std::vector<Instruction> program_;
  bool translatable_ = false;  // the last instruction takes translations
  int firstLine_ = 0;          // the first line that is not a comment; 0: none yet
  int voiceLine_ = 0;          // the line of a voice whose say has not come yet; 0: none
  std::vector<int> openIfs_;   // lines of the ifs not closed yet
  std::vector<std::pair<std::string, int>> gotos_;
  std::vector<std::string> labels_;
  // Label name to its place in a row, counted from 1.
  std::map<std::string, size_t> labelNumbers_;
  std::vector<qv::LoreFileGroup> groups_;
  // groupNames_ covers the whole source, groupKeys_ only the group being filled.
  std::set<std::string> groupNames_, groupKeys_;
  size_t itemCount_ = 0;

  std::string pool_, stream_;
  // The first two give pool offsets, voices_ gives places in voiceOffsets_.
  std::map<std::string, int32_t> strings_, chunks_, voices_;
  std::vector<int32_t> voiceOffsets_;
  // One row per language, in the order of languages_.
  std::vector<std::vector<int32_t>> rows_;
};

}  // namespace

// The first of `languages` is the one the source's lines are written in. Resources are appended to
// `named` as their lines are read, behind whatever the list already holds.
qv::LoreFileParts compileLoreSource(const std::string& source, const std::vector<std::string>& languages,
                                    const std::string& descriptionFile, const std::string& field,
                                    const std::string& sourceName, std::vector<LoreNamedResource>& named) {
  return LoreCompiler(languages, descriptionFile, field, sourceName, named).compile(source);
}

}  // namespace qvpack
