#pragma once
// The exact shortcut of the log readers: a line that cannot hold what a reader
// needs is passed over without being parsed. A JSON member name or text can spell
// a needed name without containing it literally only through \u escapes, and a
// record in array form has no member names at all, so a line is parsed whenever it
// contains the needed text, a \u escape of a letter, or an array where a record
// the reader needs can stand.
#include <string_view>

#include "local_usage/needle_scan.hpp"

namespace ledgerlark::local_usage {

// A long line is given in pieces that overlap by at least this many bytes, so that
// a needle or escape cut at one piece's end is whole in the next.
inline constexpr size_t kMinPieceOverlap = 16;

class LineFilter {
public:
    virtual ~LineFilter() = default;
    // Whether the line may count. A long line may be given in pieces: `first` when
    // the piece begins the line, `last` when it ends it; what a piece leaves open
    // at its end and a later piece cannot settle counts as "may".
    virtual bool may_count(std::string_view piece, bool first, bool last) const = 0;
    // The same, checking the piece's UTF-8 on the way where the filter reads all
    // of it anyway; `utf8` says what came of that.
    virtual bool may_count_checked(std::string_view piece, bool first, bool last, Utf8Check& utf8) const {
        utf8 = Utf8Check::not_done;
        return may_count(piece, first, last);
    }
};

// Codex: only token_count events and token_usage_record items count or move the
// baseline; session_meta and turn_context lines say whose file it is and which
// model is in effect.
class CodexLineFilter final : public LineFilter {
public:
    CodexLineFilter();
    bool may_count(std::string_view piece, bool first, bool last) const override;
    bool may_count_checked(std::string_view piece, bool first, bool last, Utf8Check& utf8) const override;

private:
    bool decide(std::string_view piece, bool first, bool last, Utf8Check* utf8) const;
    NeedleSet needles_;
};

// Claude Code: only lines with a usage block count; the block sits under "usage"
// or in an array-form line or message.
class ClaudeLineFilter final : public LineFilter {
public:
    ClaudeLineFilter();
    bool may_count(std::string_view piece, bool first, bool last) const override;
    bool may_count_checked(std::string_view piece, bool first, bool last, Utf8Check& utf8) const override;

private:
    bool decide(std::string_view piece, bool first, bool last, Utf8Check* utf8) const;
    NeedleSet needles_;
};

// OpenCode: only messages whose role is "assistant" count.
class OpencodeRowFilter final : public LineFilter {
public:
    OpencodeRowFilter();
    bool may_count(std::string_view piece, bool first, bool last) const override;

private:
    NeedleSet needles_;
};

// True when the text holds a \u escape of a UTF-16 surrogate (\uD800..\uDFFF).
bool has_surrogate_escape(std::string_view text);

}  // namespace ledgerlark::local_usage
