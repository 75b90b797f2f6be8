// The Lore kind: a piece of dialogue written as a .lore text file becomes one Lore file
// with the lines of every language of the game.
//
// An entry of kinds.Lore.resources:
//   {"name": "intro", "source": "lore/intro.lore"}
//
// The source, one instruction a line (leading spaces are only for the eye; a line whose
// first character other than a space is "#" is a comment):
//   group faces Image          a group the reader table gets: faces.KEY = a handle
//   item hero hero.png           ...of the resource hero.png, which the Lore links
//   file map world.png           ...a file handle only; the Lore does not load it
//   do count = 0               a Lua statement; before the first label: the prologue,
//                              run when a reader is made
//   label start                a place readers start at and jump to; the first label
//                              is where readLore without a label starts
//   speaker Hero               the speaker of the following lines ("speaker" alone: none;
//                              "speaker {expr}": the value of a Lua expression)
//   voice hello                the Audio resource voicing the next line
//   say Hello, {name}!         a line; {expr} pieces are the values of Lua expressions
//                              ({{ and }} write the braces themselves)
//   if count > 2 / elseif ... / else / endif    conditions on Lua expressions
//   goto start                 continue at a label
//   stop                       the end of the dialogue
// A "say", "speaker" or "voice" line may be followed by its text in other languages of
// the game, each on a line of its own: "fr: Bonjour, {name} !". Without one, a language
// takes the line of the game's first language. Code runs with the reader table as its
// globals (the groups, jump, the line fields and what the game put in the table; no
// standard library) and is stored compiled under the name "<source>:<line>", which a
// warning from it names. A Lore has at least one label, and no "say", "speaker" or
// "voice" before the first; no "do" comes between a "voice" and its "say". Every item,
// file and voice must name a resource the game can load, as a Script's --uses lines do.
// Instructions fall through from one label into the next. As in the engine's reader, a
// jump (goto, the ends of if blocks, a false condition) forgets the speaker: name it
// again after one.

#include "kinds.h"
#include "kind_fields.h"
#include "lore_source.h"
#include "pack_error.h"
#include "text/languages.h"
#include "text/lore_file.h"

namespace qvpack {

void packLore(const KindInput& input, std::vector<PackedFile>& out) {
  refuseUnknownFields(input, {"name", "source"});
  const std::string name = requiredText(input, "name");
  const std::string sourceName = requiredText(input, "source");
  const std::string source = readSourceFile(input, input.field + ".source", sourceName);
  const std::vector<std::string>& languages = input.context->languages;
  std::vector<LoreNamedResource> named;
  const qv::LoreFileParts parts = compileLoreSource(source, languages, input.descriptionFile, input.field + ".source",
                                                     sourceName, named);
  // The engine's loader finds every item and voice by name: each must be one the game can load.
  if (input.context)
    for (const LoreNamedResource& resource : named)
      input.context->namedResources.push_back({resource.kind, resource.name,
                                               input.field + ".source: " + sourceName + " line " +
                                                   std::to_string(resource.line),
                                               resource.how});

  auto* writer = new qv::MemoryWriter;
  qv::BinaryStream bytes(writer);
  if (!qv::writeLoreFile(bytes, parts))
    refuse(input.descriptionFile, input.field + ".source", sourceName + " is too large for a Lore file");
  const std::string keyString = qv::loreKeyString(qv::languageKeyBase(languages), kindKeyInput(input.kindFolder, name));
  out.push_back(PackedFile{fileKeyOf(keyString), writer->text(), sourceName});
}

}  // namespace qvpack
