// A fixed formatting buffer for one value's text: panels build one on the
// stack with a printf format and hand its text to QvEdit::SetValueText.
#pragma once

#include <cstdarg>

class TempString
{
  public:
    static constexpr int BUFFER_SIZE = 1024;

    // Formats with printf rules. At most BUFFER_SIZE - 1 bytes are kept; a
    // longer text is cut there (never inside a UTF-8 sequence) and the text
    // is always terminated.
    explicit TempString(const char *format, ...) __attribute__((format(printf, 2, 3)));
    virtual ~TempString() = default;

    TempString(const TempString &) = delete;
    TempString &operator=(const TempString &) = delete;

    // The formatted text, UTF-8, valid while the object lives.
    const char *Text() const { return m_buffer; }
    operator const char *() const { return m_buffer; }

  private:
    char m_buffer[BUFFER_SIZE];
};
