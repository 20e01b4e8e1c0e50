// The error table and the last-message rules.
#include "base/errors.h"

#include <gtest/gtest.h>

#include "base/message.h"

namespace vorpane::engine {
namespace {

// The loop demands a name for each code from 1 to kLastErrorCode while 170 must stay nameless, so
// both hold only as long as kLastErrorCode is below 170. A code added at the end means moving the
// upper bound check too.
TEST(ErrorTable, NamesSpotChecksAndBounds) {
  struct Row {
    ErrorCode code;
    const char* name;
  };
  const Row rows[] = {{1, "PathTooLong"},           {5, "Cancelled"},
                      {8, "OutOfMemory"},           {30, "Invalid"},
                      {31, "OutOfRange"},           {36, "NoSpaceLeft"},
                      {47, "AccessDenied"},         {89, "CrossDevice"},
                      {133, "FileTooLarge"},        {150, "StringTooLong"},
                      {169, "MappingAlreadyExists"}};
  for (const auto& r : rows) EXPECT_EQ(error_name(r.code), r.name) << r.code;
  EXPECT_EQ(error_name(0), "");
  EXPECT_EQ(error_name(170), "");
  for (ErrorCode c = 1; c <= kLastErrorCode; ++c) EXPECT_FALSE(error_name(c).empty()) << c;
}

TEST(LastMessage, FromErrorAndFromCode) {
  struct Row {
    const char* what;
    bool from_error;
    ErrorCode code;
    const char* text;
  };
  // set_from_error gives codes 8, 30 and 31 a sentence of their own, while 47 falls back to its
  // table name. set_from_code tells only 30 apart: 2 stands here for the rest and reads as
  // corrupted.
  const Row rows[] = {
      {"name of a plain code", true, 47, "AccessDenied"},
      {"out of memory", true, 8, "out of memory"},
      {"invalid results file", true, 30, "scan results file is invalid"},
      {"corrupted results file", true, 31, "scan results file is corrupted"},
      {"from_code 30", false, 30, "scan results file is invalid"},
      {"from_code anything else", false, 2, "scan results file is corrupted"},
  };
  for (const auto& r : rows) {
    // A fresh message for each row, so text left by the row before cannot satisfy the check.
    LastMessage m;
    if (r.from_error) {
      m.set_from_error(r.code);
    } else {
      m.set_from_code(r.code);
    }
    ASSERT_NE(m.c_str(), nullptr) << r.what;
    EXPECT_STREQ(m.c_str(), r.text) << r.what;
  }
  LastMessage m;
  EXPECT_EQ(m.c_str(), nullptr);
  m.set("first");
  m.set("second");
  EXPECT_STREQ(m.c_str(), "second");
}

}  // namespace
}  // namespace vorpane::engine
