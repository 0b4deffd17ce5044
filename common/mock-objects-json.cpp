/* mock-objects-json: the document of a TESSIK_OBJECTS file, read through
 * nlohmann's parser into the levels the format has (FileNode). Part of the
 * objects file's loader: running out of memory travels as std::bad_alloc
 * up to module_read_objects_file. */
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mock-objects-file-internal.hpp"
#include "mock-private.h"

namespace mock
{

const char *kind_name(FileNode::Kind kind) noexcept
{
    switch (kind) {
    case FileNode::Kind::null:
        return "null";
    case FileNode::Kind::yes:
        return "true";
    case FileNode::Kind::no:
        return "false";
    case FileNode::Kind::integer:
    case FileNode::Kind::too_large:
        return "a number";
    case FileNode::Kind::negative:
        return "a negative number";
    case FileNode::Kind::fraction:
        return "a number with a fraction or an exponent";
    case FileNode::Kind::string:
        return "a string";
    case FileNode::Kind::array:
        return "an array";
    case FileNode::Kind::object:
        return "an object";
    }
    return "a value";
}

namespace
{

using Json = nlohmann::json;

class Builder : public nlohmann::json_sax<Json>
{
  public:
    Builder(std::string_view text) : text_(text) {}

    FileNode root;
    /* set when the parser refused the text */
    bool failed = false;
    std::string place;
    std::string problem;

    bool null() override { return add(FileNode::Kind::null); }
    bool boolean(bool value) override
    {
        return add(value ? FileNode::Kind::yes : FileNode::Kind::no);
    }
    bool number_integer(number_integer_t value) override
    {
        return add(value < 0 ? FileNode::Kind::negative : FileNode::Kind::integer,
                   static_cast<uint64_t>(value));
    }
    bool number_unsigned(number_unsigned_t value) override
    {
        return add(FileNode::Kind::integer, value);
    }
    bool number_float(number_float_t, const string_t &text) override
    {
        /* Integers that do not fit 64 bits arrive here; their text has
         * digits only. */
        const bool negative = !text.empty() && text[0] == '-';
        const size_t digits = text.find_first_not_of("0123456789", negative ? 1 : 0);
        if (digits != std::string::npos) return add(FileNode::Kind::fraction);
        if (negative) return add(FileNode::Kind::negative);
        if (!add(FileNode::Kind::too_large)) return false;
        if (FileNode *node = last_added()) node->text = text;
        return true;
    }
    bool string(string_t &value) override
    {
        if (!add(FileNode::Kind::string)) return false;
        if (FileNode *node = last_added()) node->text = std::move(value);
        return true;
    }
    bool binary(binary_t &) override { return add(FileNode::Kind::string); }
    bool start_object(std::size_t) override { return open(FileNode::Kind::object); }
    bool key(string_t &value) override
    {
        if (skipped_ == 0) open_.back()->keys.push_back(std::move(value));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(FileNode::Kind::array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string &,
                     const nlohmann::detail::exception &error) override
    {
        failed = true;
        place = place_of(position);
        problem = problem_of(error.what());
        return false;
    }

  private:
    std::string_view text_;
    /* the kept containers from the root down to the innermost open one */
    std::vector<FileNode *> open_;
    /* how many dropped containers are open inside the innermost kept one */
    size_t skipped_ = 0;

    /* The levels whose content is kept: the top array, its objects, and
     * the objects among their values. */
    static bool keeps(size_t depth, FileNode::Kind kind)
    {
        if (depth == 0) return kind == FileNode::Kind::array;
        return depth <= 2 && kind == FileNode::Kind::object;
    }

    FileNode *last_added()
    {
        if (skipped_ != 0) return nullptr;
        if (open_.empty()) return &root;
        return &open_.back()->members.back();
    }

    bool add(FileNode::Kind kind, uint64_t number = 0)
    {
        if (skipped_ != 0) return true;
        FileNode node;
        node.kind = kind;
        node.number = number;
        if (open_.empty()) {
            root = std::move(node);
        } else {
            open_.back()->members.push_back(std::move(node));
        }
        return true;
    }

    bool open(FileNode::Kind kind)
    {
        if (skipped_ != 0) {
            skipped_++;
            return true;
        }
        const size_t depth = open_.size();
        add(kind);
        if (keeps(depth, kind))
            open_.push_back(last_added());
        else
            skipped_ = 1;
        return true;
    }

    bool close()
    {
        if (skipped_ != 0)
            skipped_--;
        else
            open_.pop_back();
        return true;
    }

    /* "line L, column C" of the byte at the 1-based `position` (one past
     * the end for a text that ends too early); columns count bytes. */
    std::string place_of(size_t position) const
    {
        size_t at = position == 0 ? 0 : position - 1;
        if (at > text_.size()) at = text_.size();
        size_t line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i < at; i++) {
            if (text_[i] == '\n') {
                line++;
                line_start = i + 1;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
    }

    /* The parser's own description of the problem, without its prefix and
     * place, and without the text it last read, which may hold any
     * bytes. */
    static std::string problem_of(std::string_view what)
    {
        const size_t column = what.find(", column ");
        if (column != std::string_view::npos) {
            const size_t colon = what.find(": ", column);
            if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
        } else if (const size_t bracket = what.find("] "); bracket != std::string_view::npos) {
            what.remove_prefix(bracket + 2);
        }
        const size_t last_read = what.find("; last read: ");
        if (last_read != std::string_view::npos) what = what.substr(0, last_read);
        /* What is left is the parser's own text ("must be escaped to
         * \u000A or \n"), shown as it is; should it ever hold a byte
         * that is not printable ASCII, it is shown as any text from
         * outside is. */
        for (const char c : what) {
            if (c < 0x20 || c > 0x7E) return shown_text(what, what.size());
        }
        return std::string(what);
    }
};

} // namespace

bool parse_document(std::string_view text, FileNode *root, std::string *place, std::string *problem)
{
    Builder builder{text};
    Json::sax_parse(text, &builder);
    if (builder.failed) {
        *place = std::move(builder.place);
        *problem = std::move(builder.problem);
        return false;
    }
    *root = std::move(builder.root);
    return true;
}

} // namespace mock
