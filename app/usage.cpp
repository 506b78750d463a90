/*
 * Builds the usage text from one fixed list of lines, in two shapes. For message boxes the lines
 * are joined with CR LF and no break after the last. For a terminal each line ends with a line
 * feed. The caption and the version line add the version text fixed when the program was built.
 */
#include "app/usage.h"

#include "support/text_codec.h"

#ifndef QUORVEL_VERSION_TEXT
// A build that defines no version still compiles: the caption is then "QUORVEL+ v" and the version
// line "quorvel " followed by a line feed.
#define QUORVEL_VERSION_TEXT ""
#endif

namespace quorvel {
namespace {

// In the lines about -S and -J the first letter of "cкриптами" and "cкрипт" is a Latin c; the
// text has always been so and callers may compare it.
constexpr const char* kUsageLines[] = {
    "Отправка SMS-сообщений из командной строки на сотовый телефон.",
    "Вызов:",
    "   QUORVEL.EXE [-Q] [-V] [-T] [-B] [-H] [-HU] [-J <JavaScript файл>]",
    "\t\t [-S <ScriptPath>] [-L] [-LF <LogFile>]",
    "\t\t [-U <UserLogin>] [-P <Password>]",
    "\t\t [-F <Host:Port>] [-UP <Proxy UserName>] [-PP <Proxy password>]",
    "\t\t <телефон> <Сообщение> | = <Файл с сообщением>",
    "Где:",
    "   [-Q|/Q] - \"тихий режим\" без вывода сообщений об ошибках (код возврата: код HTTP запроса)",
    "   [-V|/V] - отображать окно с результатом отправки",
    "   [-D|/D] - режим отладки с протоколирование всей информации в лог-файл",
    "   [-M|/M] <Mark> - \"метка\" в лог-файле в первой колонке всех выводимых строк",
    "   [-T|/T] - не использовать внутреннюю транслитерацию",
    "   [-B|/B] - разбивать длинные сообщения на несколько коротких",
    "   [-H|/H] - справочная информация о скриптовом файле (если он был указан в ключе -J)",
    "   [-HU|/HU] - разрывать соединение с Интернет после успешной отправки сообщения",
    "   [-S|/S <ScriptPath>] - путь к каталогу со cкриптами (требуется указать только один раз)",
    "   [-LF|/LF <LogFile>] - путь к LOG-файлу (требуется указать только один раз)",
    "   [-L|/L] - Результат отправки записывать в Log-файл заданный ключом -LF",
    "   [-W|/W <Wait Timeout>] - максимальное время работы программы в секундах",
    "   [-J|/J <JavaScript файл>] - cкрипт для определения настроек оператора (без расширения)",
    "   [-U|/U <UserLogin>] - установка User Login (требуется указать только один раз)",
    "   [-P|/P <Password>] - установка пароля (требуется указать только один раз)",
    "   [-F|/F <Host:Port>] - использовать соединение через прокси сервер (типа: 127.0.0.1:81)",
    "   [-UP|/UP <Proxy UserName>] - установка UserName для прокси (требуется указать только раз)",
    "   [-PP|/PP <Proxy password>] - установка пароля для прокси (требуется указать только раз)",
    "   <телефон> - номер телефона (используйте -H для дополнительной информации)",
    "   <Сообщение> - текст сообщения (перевод строки - символы \"\\n\" в тексте).",
    "   = <Файл с сообщением> - путь к файлу с сообщением.",
};

}  // namespace

std::string UsageText() {
  std::string text;
  for (const char* line : kUsageLines) {
    // The separator comes before each line except the first, so the text never ends with a line
    // break.
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

std::string ApplicationTitle() { return std::string("QUORVEL+ v") + QUORVEL_VERSION_TEXT; }

std::string UsageTextForTerminal() {
  std::string text;
  // Unlike UsageText, every line ends with a line feed, the last one too, and no carriage returns
  // are used.
  for (const char* line : kUsageLines) text += std::string(line) + "\n";
  return text;
}

std::string VersionLine() { return std::string("quorvel ") + QUORVEL_VERSION_TEXT + "\n"; }

}  // namespace quorvel
