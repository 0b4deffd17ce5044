/* mock-objects-file-internal: what the reader of TESSIK_OBJECTS files
 * (mock-objects-file.cpp) asks of the unit that parses the file's JSON
 * (mock-objects-json.cpp) and of the unit that reads PEM and key files and
 * completes the objects it has read (mock-objects-derive.cpp). C++ only;
 * included by those units and their tests.
 *
 * Everything here runs under the module lock, inside C_Initialize. The
 * problems it describes are the tail of the reader's one refusal line:
 * "<file>: object N, "<member>": <problem>". Every function throws
 * std::bad_alloc when memory runs out, which the reader answers with
 * CKR_HOST_MEMORY. */
#ifndef TESSIK_MOCK_OBJECTS_FILE_INTERNAL_HPP
#define TESSIK_MOCK_OBJECTS_FILE_INTERNAL_HPP

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "attrs.h"
#include "pkcs11.h"

namespace mock
{

/* in_quotes: a name, value or PEM label from the files, between quotes, as
 * every line shows such text (quoted_text: one line, no raw byte, cut
 * after SHOWN_NAME bytes). Defined in mock-objects-file.cpp. */
std::string in_quotes(std::string_view bytes);

/* ---- The document (mock-objects-json.cpp) ----
 *
 * nlohmann's parser hands its findings to a builder that keeps only the
 * levels the format has: the top array, its objects, their values, and the
 * members of {"hex": ...} and {"file": ...}. Deeper content is always a
 * wrong kind and is dropped unread, so a deeply nested file costs no
 * memory. Unlike a parsed json value, a FileNode keeps an object's members
 * in file order and keeps a key given twice, so that the loader can refuse
 * it, and it keeps the text of an integer too large for 64 bits, which
 * nlohmann would otherwise turn into a floating-point number. */
struct FileNode {
    enum class Kind {
        null,
        yes,
        no,
        integer,
        negative,
        too_large,
        fraction,
        string,
        array,
        object
    };
    Kind kind = Kind::null;
    uint64_t number = 0;
    /* a string's bytes; the text of a too large integer */
    std::string text;
    /* the members of an object (keys[i] with members[i]) or the elements of
     * an array, for the levels that are kept */
    std::vector<std::string> keys;
    std::vector<FileNode> members;
};

/* kind_name: a kind as an error line names it ("a string", "null"). */
const char *kind_name(FileNode::Kind kind) noexcept;

/* parse_document: the document of `text` in `*root`. True; false when the
 * parser refused the text, with the line's place ("line L, column C") and
 * problem (the parser's own description, without the text it last read)
 * in `*place` and `*problem`. */
bool parse_document(std::string_view text, FileNode *root, std::string *place,
                    std::string *problem);

/* pem_block: the DER bytes and the label ("CERTIFICATE") of the one PEM
 * block of `text`, read by libcrypto; text around the block is ignored.
 * True when there is exactly one plain block. False with `*problem` set
 * ("holds no PEM block", "holds 2 PEM blocks; ...", a broken or an
 * encrypted block), to follow the file's name in the line. */
bool pem_block(std::string_view text, std::string *label, std::string *der, std::string *problem);

/* FileObjectSources: what an object of the file names beside its
 * attributes, for its derivation. */
struct FileObjectSources {
    /* "as-written": true: the object holds exactly its attributes */
    bool as_written = false;
    /* the "key" member: the bytes of its file, and its path as the line
     * shows it */
    bool has_key = false;
    std::string key_bytes;
    std::string key_path;
    /* the name under which the file wrote CKA_VALUE; and, when it gave it
     * as {"pem": ...}, the block's label and the path as the line shows it */
    std::string value_name;
    std::string value_label;
    std::string value_path;
};

/* derive_file_object: completes the object `*attrs` that the file wrote
 * (CKA_CLASS and CKA_TOKEN among its attributes), unless it is written
 * as is:
 *   - an X.509 certificate (CKA_CERTIFICATE_TYPE absent or CKC_X_509) with
 *     a CKA_VALUE gets the attributes of mock_x509_attributes;
 *   - a public-key or private-key object with a "key" member gets those of
 *     mock_pkey_attributes for the key its file holds;
 *   - a secret key of type CKK_AES or CKK_GENERIC_SECRET with a CKA_VALUE
 *     gets those of mock_secret_key_attributes;
 *   - every other object stays as written.
 * What the file wrote always stays. CKR_OK with `*attrs` completed;
 * CKR_GENERAL_ERROR with `*member` (the member to name in the line: "key",
 * or the name CKA_VALUE was written under) and `*problem` set, `*attrs`
 * untouched; CKR_HOST_MEMORY. */
CK_RV derive_file_object(tessik::AttrsPtr *attrs, const FileObjectSources &sources,
                         std::string *member, std::string *problem);

} // namespace mock

#endif /* TESSIK_MOCK_OBJECTS_FILE_INTERNAL_HPP */
