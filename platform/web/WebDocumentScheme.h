#pragma once

#include <QByteArray>
#include <QUrl>

// The URL scheme from which web views load their documents (a string loaded with setHtml is
// limited to 2 MB). Chromium takes schemes only before the application object exists, so every
// main that may load a page calls registerScheme() first.
namespace pellora::WebDocumentScheme {

QByteArray name();
// Idempotent; must run before the QApplication is made.
void registerScheme();
bool isRegistered();
// A fresh document URL, never handed out before in this process.
QUrl makeDocumentUrl();

}  // namespace pellora::WebDocumentScheme
