// The layout reader: what the skin's layouts use is read, anything malformed is refused.

#include <gtest/gtest.h>

#include <string>

#include "ui/toolkit/xml.h"

namespace orvanel::ui::toolkit {
namespace {

// Before the root come a UTF-8 byte-order mark, the XML declaration and a comment, all of which
// must be skipped. Single and double quotes both delimit attribute values. Named, hexadecimal and
// decimal character references are decoded inside values, which is how the Label's text becomes "a
// & b <AB>".
TEST(LayoutXml, ReadsElementsAttributesAndNesting) {
  const std::optional<XmlElement> root = ParseXml(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- a window -->\n"
      "<Window size=\"680,280\">\n  <Font name=\"微软雅黑\" size='12' />\n"
      "  <VerticalLayout><Label text=\"a &amp; b &lt;&#x41;&#66;&gt;\"/>text</VerticalLayout>\n"
      "</Window>\n");
  ASSERT_TRUE(root);
  EXPECT_EQ("Window", root->name);
  ASSERT_NE(nullptr, root->Attribute("size"));
  EXPECT_EQ("680,280", *root->Attribute("size"));
  EXPECT_EQ(nullptr, root->Attribute("caption"));
  // The bare "text" inside VerticalLayout adds no child, so only Font and VerticalLayout count.
  ASSERT_EQ(2u, root->children.size());
  EXPECT_EQ("微软雅黑", *root->children[0].Attribute("name"));
  EXPECT_EQ("12", *root->children[0].Attribute("size"));
  ASSERT_EQ(1u, root->children[1].children.size());
  EXPECT_EQ("a & b <AB>", *root->children[1].children[0].Attribute("text"));
}

// Each case breaks one rule: an unclosed root, a wrong closing tag, an unquoted or unterminated
// value, an unknown entity, a reference to code point zero, two roots, or an unclosed comment.
// Each must give no tree at all, never a partial one.
TEST(LayoutXml, RefusesWhatIsNotWellFormed) {
  const char* cases[] = {
      "",
      "<Window>",
      "<Window></Label>",
      "<Window size=680/>",
      "<Window size=\"680/>",
      "<Window a=\"&bogus;\"/>",
      "<Window a=\"&#0;\"/>",
      "<Window/><Window/>",
      "<Window><!-- open </Window>",
  };
  for (const char* text : cases) EXPECT_FALSE(ParseXml(text)) << text;
}

// Only a limit below 100 levels passes here; raising the parser's depth limit to 100 or more
// breaks this test.
TEST(LayoutXml, RefusesNestingTooDeep) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<a>";
  for (int i = 0; i < 100; ++i) deep += "</a>";
  EXPECT_FALSE(ParseXml(deep));
}

}  // namespace
}  // namespace orvanel::ui::toolkit
