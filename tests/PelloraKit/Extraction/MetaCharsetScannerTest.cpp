/*
 * Feeds small HTML documents to a byte scanner and checks which charset label, if any, it takes
 * from a meta tag. One table lists inputs that must give a label, another those that must give
 * none because the tag is hidden, incomplete or unsuitable. The last test fixes how far into the
 * input the scan reads.
 */
#include "PelloraKit/Extraction/MetaCharsetScanner.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

std::optional<QString> scan(const QByteArray& html)
{
    return MetaCharsetScanner(html).scan();
}

TEST(MetaCharsetScannerTest, FindsTheFirstDeclaration)
{
    // Labels come back as spelled: "Shift_JIS" keeps its case and " koi8-r " its spaces. A charset
    // attribute beats content, but one holding only spaces is passed over, so that case gives
    // "euc-jp". In the last row the first "</script>" closes only the script opened inside "<!--",
    // so the declaration of "no" is still script text.
    const std::vector<std::pair<QByteArray, const char*>> cases{
        {"<meta charset=\"utf-8\">", "utf-8"},
        {"<html><HEAD><META CHARSET=Shift_JIS></HEAD>", "Shift_JIS"},
        {"<meta charset='euc-jp'>", "euc-jp"},
        {"<meta charset=\"'utf-8'\">", "'utf-8'"},
        {"<meta charset= \" koi8-r \" >", " koi8-r "},
        {"<meta charset=a charset=b>", "a"},
        {"<meta/charset=big5/>", "big5/"},  // an unquoted value runs to white space or ">"
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=EUC-JP\">", "EUC-JP"},
        {"<meta HTTP-EQUIV=\" content-type \" content=\"text/html;CHARSET = gb2312 ;x=y\">", "gb2312"},
        {"<meta charset=\"utf-8\" http-equiv=\"content-type\" content=\"text/html; charset=euc-jp\">", "utf-8"},
        {"<meta charset=\"  \" http-equiv=\"content-type\" content=\"text/html; charset=euc-jp\">", "euc-jp"},
        {"<meta name=x><meta charset=second>", "second"},
        {"<a title=\">\"><meta charset=x>", "x"},
        {"<scriptx><meta charset=x>", "x"},
        {"<p>a < b</p><meta charset=x>", "x"},
        {"<!--><meta charset=x>", "x"},
        {"<!---><meta charset=x>", "x"},
        {"<!-- a --!><meta charset=x>", "x"},
        {"<!-- a ---><meta charset=x>", "x"},
        {"<!-- <!-- a --><meta charset=x>", "x"},
        {"<!-- <!-x --><meta charset=x>", "x"},
        {"<title>t</title><meta charset=x>", "x"},
        {"<title>t</TITLE ><meta charset=x>", "x"},
        {"<template><template></template></template><meta charset=x>", "x"},
        {"<script>a</script><meta charset=x>", "x"},
        {"<script><!--<script></script><meta charset=no>--></script><meta charset=x>", "x"},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(scan(html), QString::fromUtf8(expected)) << html.constData();
}

TEST(MetaCharsetScannerTest, IgnoresDeclarationsThatAreNotMarkup)
{
    // An empty first "charset=" in content ends the search, so the utf-8 after it is not found. An
    // element stays open until its own end tag, which "</titlex>" is not for title, and "</p <meta
    // charset=x>" is a single tag up to its ">".
    for (const QByteArray& html : std::vector<QByteArray>{
             "",
             "<",
             "<meta",
             "<meta charset=\"\">",
             "<meta http-equiv=\"content-type\" content=\"text/html; charset=; charset=utf-8\">",
             "<meta http-equiv=\"refresh\" content=\"text/html; charset=utf-8\">",
             "<meta content=\"text/html; charset=utf-8\">",
             "<!-- <meta charset=x> -->",
             "<!-- <meta charset=x> --!> -- > <meta",
             "<script><meta charset=x></script>",
             "<script><!-- <meta charset=x> --></script>",
             "<script><!-- <script> </script> <meta charset=x> --></script>",
             "<script type=text/plain>if (a<b) document.write('<meta charset=x>')</script>",
             "<template><meta charset=x></template>",
             "<template><template></template><meta charset=x></template>",
             "<template><title></template><meta charset=x></title></template>",
             "<title><meta charset=x></title>",
             "<textarea><meta charset=x></textarea>",
             "<style>a{}<meta charset=x></style>",
             "<noscript><meta charset=x></noscript>",
             "<iframe><meta charset=x></iframe>",
             "<title><meta charset=x></titlex>",
             "<plaintext><meta charset=x>",
             "</p <meta charset=x>",
             "<? <meta charset=x>",
             "<!DOCTYPE <meta charset=x>",
         })
        EXPECT_FALSE(scan(html)) << html.constData();
}

TEST(MetaCharsetScannerTest, ScansOnlyTheFirst8192Bytes)
{
    const QByteArray meta = "<meta charset=x>";
    // The tag is 16 bytes, so 8176 spaces put its ">" at offset 8191, the last byte read. One more
    // space cuts off only that ">".
    const QByteArray inside = QByteArray(8192 - meta.size(), ' ') + meta;
    EXPECT_EQ(scan(inside), QStringLiteral("x"));
    // A tag cut by the limit still yields what it holds up to there.
    EXPECT_EQ(scan(QByteArray(8192 - meta.size() + 1, ' ') + meta), QStringLiteral("x"));
    EXPECT_FALSE(scan(QByteArray(8192, ' ') + meta));
    // An unterminated comment or script consumes the rest, however long.
    EXPECT_FALSE(scan("<!--" + QByteArray(20000, '-')));
    // Each "<" could begin the end tag but none does, so the script never closes.
    EXPECT_FALSE(scan("<script>" + QByteArray(20000, '<')));
}

}  // namespace
}  // namespace pellora
