// CSV lines as the grid shows each note: the fast paths for plain fields
// must give exactly the texts of the general one.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "NoteExport.h"
#include "SampleWriter.h"

namespace {

std::string Csv(const std::vector<TSampleNote>& samples, TVariant variant) {
  const std::vector<unsigned char> file = BuildSampleFile(variant, samples);
  const TVariantLayout& layout = LayoutOf(variant);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
  TBlockWriter writer(out.get());
  TCsvExport csv(writer, DisplayModeOf(variant));
  csv.Captions();
  TNoteView note;
  for (size_t i = 0; i < samples.size(); ++i) {
    DecodeNote(variant, file.data() + layout.headerSize + i * layout.recordSize,
               layout.headerSize ? file.data() : nullptr, i, note);
    csv.Note(note);
  }
  EXPECT_TRUE(writer.Finish());
  std::string text(static_cast<size_t>(std::ftell(out.get())), '\0');
  std::rewind(out.get());
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), out.get()), text.size());
  return text;
}

TEST(CsvExport, EachNoteItsOwnFieldsWhateverTheyHold) {
  std::vector<TSampleNote> notes(4);
  notes[0].machine = "MACHINE-A";
  notes[1].machine = "MACHINE-B";
  notes[2].machine = "MACHINE-A";
  notes[2].serial = "AB,12\"34";  // a comma and a quote: quoted, the quote doubled
  notes[3].machine = "\xB9\xA4\xD0\xD0-7";  // GBK: decoded to UTF-8
  notes[3].currency = "C\rY";
  EXPECT_EQ(Csv(notes, TVariant::Standard),
            "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码\n"
            "1,CNY,100,2015,FZ12345678,2024-03-15 09:30:00,真币,MACHINE-A\n"
            "2,CNY,100,2015,FZ12345678,2024-03-15 09:30:00,真币,MACHINE-B\n"
            "3,CNY,100,2015,\"AB,12\"\"34\",2024-03-15 09:30:00,真币,MACHINE-A\n"
            "4,\"C\rY\",100,2015,FZ12345678,2024-03-15 09:30:00,真币,工行-7\n");
}

// A line feed in any text field is quoted, whichever path the field takes:
// a reader would otherwise see a new record begin in the middle of a note.
TEST(CsvExport, ALineFeedInAFieldIsQuoted) {
  std::vector<TSampleNote> notes(3);
  notes[0].serial = "AB\n1234";
  notes[1].machine = "QL\nSORTER";
  notes[2].currency = "C\nY";
  EXPECT_EQ(Csv(notes, TVariant::Standard),
            "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码\n"
            "1,CNY,100,2015,\"AB\n1234\",2024-03-15 09:30:00,真币,QL-SORTER-01\n"
            "2,CNY,100,2015,FZ12345678,2024-03-15 09:30:00,真币,\"QL\nSORTER\"\n"
            "3,\"C\nY\",100,2015,FZ12345678,2024-03-15 09:30:00,真币,QL-SORTER-01\n");
}

// Machine numbers run to 24 characters: two that differ only near their end
// are two texts, in whichever order they come.
TEST(CsvExport, MachineNumbersThatDifferOnlyAtTheirEndAreEachTheirOwn) {
  const char* machines[] = {"QL-SORTER-01-A", "QL-SORTER-01-B", "QL-SORTER-01-A",
                            "QL-SORTER-01-ABCDEFGHIJK", "QL-SORTER-01-ABCDEFGHIJL"};
  std::vector<TSampleNote> notes(std::size(machines));
  std::string expected = "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码\n";
  for (size_t i = 0; i < notes.size(); ++i) {
    notes[i].machine = machines[i];
    expected += std::to_string(i + 1) + ",CNY,100,2015,FZ12345678,2024-03-15 09:30:00,真币," +
                machines[i] + "\n";
  }
  EXPECT_EQ(Csv(notes, TVariant::Standard), expected);
}

}  // namespace
