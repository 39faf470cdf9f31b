/*
 * Passes the command line, minus the program name, to ModelCatalogPin::run and exits with the
 * status it returns.
 */
#include "tools/model-catalog/ModelCatalogPin.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QTextStream out(stdout);
    QTextStream err(stderr);
    return pellora::ModelCatalogPin::run(arguments, out, err);
}
