#include "linux/program/program_services.h"

#include <QCoreApplication>
#include <QFile>

namespace linux_backend {

std::string ProgramServices::ExecutableFolder() {
  // Qt reads /proc/self/exe, falling back on the program's first argument.
  return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
}

}  // namespace linux_backend
