/*
 * Asks for the code on a terminal. It opens the terminal through the injected function, draws the
 * picture in coloured half blocks when the output is a terminal, and prints the picture's path and
 * a prompt. It then reads one line, running the message pump between short polls so a quit request
 * ends the wait. Descriptors are closed afterwards only when this code opened them, and the line
 * is converted with UserTextToUtf8 before it is returned.
 */
#include "ui/console_code_prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cerrno>

#include "support/text_codec.h"

namespace quorvel {

namespace {

// Used when TIOCGWINSZ fails or reports zero columns.
constexpr int kDefaultColumns = 80;
constexpr int kMaxColumns = 120;
// Each line shows two pixel rows, so 24 lines allow at most 48 pixel rows.
constexpr int kMaxLines = 24;

// write may take fewer bytes than asked, so it loops from the offset reached. It retries on EINTR
// and gives up silently on any other error or on a zero-byte write.
void WriteAll(int fd, const std::string& bytes) {
  for (size_t offset = 0; offset < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + offset, bytes.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    offset += static_cast<size_t>(n);
  }
}

// Builds a 24-bit colour escape: layer 38 sets the foreground and 48 the background, so pure red
// on layer 38 gives "\x1b[38;2;255;0;0m".
std::string Colour(int layer, QRgb pixel) {
  return "\x1b[" + std::to_string(layer) + ";2;" + std::to_string(qRed(pixel)) + ";" +
         std::to_string(qGreen(pixel)) + ";" + std::to_string(qBlue(pixel)) + "m";
}

// A transparent pixel shows what lies under it; the picture is laid on white.
QRgb OverWhite(QRgb pixel) {
  int alpha = qAlpha(pixel);
  // With alpha 128, a black channel gives (0 + 255 * 127) / 255 = 127, a mid grey.
  auto blend = [alpha](int c) { return (c * alpha + 255 * (255 - alpha)) / 255; };
  return qRgb(blend(qRed(pixel)), blend(qGreen(pixel)), blend(qBlue(pixel)));
}

}  // namespace

// O_NOCTTY keeps /dev/tty from becoming the process's controlling terminal and O_CLOEXEC keeps it
// out of child processes. The one descriptor serves as both input and output and is owned, while
// the standard-stream fallback is not, so those streams are never closed.
Terminal OpenControllingTerminal() {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) return Terminal{tty, tty, true};
  if (isatty(STDIN_FILENO)) return Terminal{STDIN_FILENO, STDERR_FILENO, false};
  return Terminal{};
}

std::string RenderPictureForTerminal(const QImage& picture, int maxColumns, int maxLines) {
  if (picture.isNull() || maxColumns <= 0 || maxLines <= 0) return {};
  QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  // Example: a 300×100 picture with 119 columns and 24 lines must fit 119×48, so it is scaled to
  // 119×39.
  const int maxHeight = maxLines * 2;
  if (image.width() > maxColumns || image.height() > maxHeight) {
    image = image.scaled(maxColumns, maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  std::string text;
  // One text line per pair of rows: the 39 rows above give 20 lines, and the last line has no
  // lower row.
  for (int y = 0; y < image.height(); y += 2) {
    // Each line ends with a reset, so both colours must be written again at its first cell.
    std::string lastForeground, lastBackground;
    for (int x = 0; x < image.width(); ++x) {
      QRgb top = OverWhite(image.pixel(x, y));
      // On an odd last row, the lower half of the cell is painted white.
      QRgb bottom = y + 1 < image.height() ? OverWhite(image.pixel(x, y + 1)) : qRgb(255, 255, 255);
      std::string foreground = Colour(38, top), background = Colour(48, bottom);
      // A colour is written only when it changes, which keeps runs of equal pixels short.
      if (foreground != lastForeground) text += foreground;
      if (background != lastBackground) text += background;
      lastForeground = foreground;
      lastBackground = background;
      // The upper half block takes the foreground colour (top pixel), and the rest of the cell
      // shows the background colour (bottom pixel).
      text += "\xE2\x96\x80";  // U+2580 UPPER HALF BLOCK
    }
    // The reset comes before the newline so the last background colour does not fill the rest of
    // the terminal line.
    text += "\x1b[0m\n";
  }
  return text;
}

ConsoleCodePrompt::ConsoleCodePrompt(MessagePump& pump, std::function<Terminal()> openTerminal)
    : pump_(pump), openTerminal_(std::move(openTerminal)) {}

std::optional<std::string> ConsoleCodePrompt::AskCode(const CodePicture& picture) {
  Terminal terminal = openTerminal_();
  if (terminal.input < 0) return std::nullopt;

  std::string text;
  if (!picture.image.isNull() && isatty(terminal.output)) {
    int columns = kDefaultColumns;
    struct winsize size {};
    // One column is kept free, so an 80-column terminal gets a 79-column picture; the width is
    // capped at 120.
    if (ioctl(terminal.output, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns = size.ws_col;
    text += RenderPictureForTerminal(picture.image, std::min(columns - 1, kMaxColumns), kMaxLines);
  } else if (picture.image.isNull()) {
    text += "The picture could not be decoded.\n";
  }
  text += "Picture: " + picture.filePath + "\n";
  text += "Input Code: ";
  WriteAll(terminal.output, text);

  std::optional<std::string> line = ReadLine(terminal.input);
  // When no line was read, a newline ends the prompt so later output starts on a fresh line.
  if (!line) WriteAll(terminal.output, "\n");
  if (terminal.owned) {
    close(terminal.input);
    // For /dev/tty, input and output are the same descriptor, so it is closed once.
    if (terminal.output != terminal.input) close(terminal.output);
  }
  if (!line) return std::nullopt;
  return UserTextToUtf8(*line);
}

std::optional<std::string> ConsoleCodePrompt::ReadLine(int input) {
  std::string line;
  for (;;) {
    // The pump runs before every poll, so a quit request is seen within pollMilliseconds.
    pump_.ProcessMessages();
    if (pump_.QuitRequested()) return std::nullopt;
    struct pollfd watch {};
    watch.fd = input;
    watch.events = POLLIN;
    int ready = poll(&watch, 1, pollMilliseconds);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (ready == 0) continue;
    if (!(watch.revents & POLLIN)) return std::nullopt;  // hung up or failed
    char buffer[256];
    ssize_t n = read(input, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;  // end of input
    // Input is gathered until a newline arrives; any bytes after the first newline in the buffer
    // are dropped.
    line.append(buffer, static_cast<size_t>(n));
    size_t newline = line.find('\n');
    if (newline != std::string::npos) {
      line.resize(newline);
      // A CR LF ending is trimmed: "abc\r\n" gives "abc".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
}

}  // namespace quorvel
