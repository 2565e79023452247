// Splitting the schema scripts that --init-db runs into statements.
#include <gtest/gtest.h>

#include "backoffice/init_db.h"

namespace quorlin {
namespace {

// A semicolon ends a statement only if nothing but blanks follows it on the line, and is then
// dropped. So 'p;q' stays whole, a semicolon before a trailing comment does not split, and an
// empty statement between two others disappears.
TEST(SplitSqlScriptTest, StatementsEndWithASemicolonAtTheEndOfALine) {
  struct Case {
    const char* script;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"", {}},
      {"-- only a comment\n\n", {}},
      {"create table a (x int);\ncreate table b (y int);",
       {"create table a (x int)", "create table b (y int)"}},
      {"create table a (\n  x int\n);\r\n", {"create table a (\n  x int\n)"}},
      {"  -- a note\ninsert into a values ('p;q');  \n", {"insert into a values ('p;q')"}},
      {"insert into a values (1); -- not a line end\nselect 1",
       {"insert into a values (1); -- not a line end\nselect 1"}},
      {"select 1;\n;\nselect 2", {"select 1", "select 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSqlScript(c.script), c.statements) << c.script;
}

}  // namespace
}  // namespace quorlin
