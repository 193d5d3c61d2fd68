// The islands' messages: what one island writes the others read back exactly, and a message cut
// short is refused with a line instead of being read past its end.
#include "app/cli_islands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project/quorvex_exception.h"

namespace tessavar {
namespace {

TEST(IslandMessage, ReadsBackWhatWasWritten) {
  const Rows rows = {{1.5f, -0.0f, std::numeric_limits<float>::infinity()}, {}, {3.25f}};
  ByteWriter writer;
  writer.u64(0xFEDCBA9876543210ull);
  writer.texts({"x0", "", "y"});
  writer.rows(rows);
  writer.floats({std::nanf("")});
  ByteReader reader(writer.bytes);
  EXPECT_EQ(reader.u64(), 0xFEDCBA9876543210ull);
  EXPECT_EQ(reader.texts(), (std::vector<std::string>{"x0", "", "y"}));
  EXPECT_EQ(reader.rows(), rows);
  EXPECT_TRUE(std::isnan(reader.floats().at(0)));
  EXPECT_TRUE(reader.done());
}

TEST(IslandMessage, CutShortIsRefused) {
  ByteWriter writer;
  writer.rows({{1.0f, 2.0f}, {3.0f, 4.0f}});
  for (std::size_t keep :
       {std::size_t{0}, std::size_t{7}, std::size_t{12}, writer.bytes.size() - 1}) {
    const std::string cut = writer.bytes.substr(0, keep);
    ByteReader reader(cut);
    EXPECT_THROW(reader.rows(), quorvexexception) << keep;
  }
  ByteWriter huge;
  huge.u64(std::uint64_t{1} << 60);  // a count no message can hold
  ByteReader reader(huge.bytes);
  EXPECT_THROW(reader.floats(), quorvexexception);
}

}  // namespace
}  // namespace tessavar
