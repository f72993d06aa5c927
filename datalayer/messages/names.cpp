/*
 * Message text for an item pairs its position with a label from whichever source the constructor
 * set: `input_` or `stored_`. The other stays null, so one() tests both, and with neither the
 * position stands alone. `what` and the dialect are kept by pointer and reference, so both must
 * outlive the object.
 */
#include "messages/names.h"

#include "messages/data_error.h"
#include "messages/text.h"

namespace talvo {
namespace data {

Names::Names(const talvo_column *labels, int64_t expected, const char *what, const Dialect &dialect)
    : what_(what), dialect_(dialect) {
    if (labels == nullptr) return;
    input_.reset(new ColumnInput(labels, "the labels", ColumnInput::kText));
    if (input_->length() != expected)
        fail(TALVO_VALUE, "%lld %s labels given for %s", static_cast<long long>(input_->length()), what,
             count(expected, what).c_str());
}

Names::Names(const ColumnStore *labels, const char *what, const Dialect &dialect)
    : stored_(labels), what_(what), dialect_(dialect) {}

std::string Names::one(int64_t k) const {
    std::string out = dialect_.position_text(k);
    if (input_ && !input_->missing(k)) out += " '" + escaped(input_->text_at(k)) + "'";
    if (stored_ != nullptr) out += " '" + escaped(stored_->text_at(k)) + "'";
    return out;
}

std::string Names::some(const std::vector<int64_t> &ks, size_t most) const {
    std::vector<std::string> shown;
    // One item beyond `most` is rendered so that listing() can tell the list was cut. With 8
    // positions and most = 6, 7 are built, 6 shown, then ", ..."; the count still says 8.
    for (size_t j = 0; j < ks.size() && j <= most; ++j) shown.push_back(one(ks[j]));
    return count(static_cast<int64_t>(ks.size()), what_) + " (" + listing(shown, most) + ")";
}

}  // namespace data
}  // namespace talvo
