// The worked examples of tests/data/worked_examples.txt, read for the C++
// tests (the C, R and Python hosts read the same file their own way).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef TALVO_WORKED_EXAMPLES
#error "TALVO_WORKED_EXAMPLES must name tests/data/worked_examples.txt"
#endif

namespace talvo_test {

// Turns each data line into one WorkedExample: worked_examples() splits it with fields_of(), reads
// the head with a stream and passes the other four fields to numbers_of(). The head holds name,
// kernel, n, m and flag; codes, input weights, kernel matrix and output weights follow in that
// order.
struct WorkedExample {
    std::string name, kernel;  // kernel: ibs, weighted or interaction
    int32_t n = 0, m = 0, flag = 0;
    std::vector<int32_t> codes;
    std::vector<double> weights_in, kernel_matrix, weights_out;
};

inline std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type from = 0;
    // Stepping by 3 passes the whole separator, so "a | - | b" gives "a", "-" and "b".
    for (std::string::size_type at; (at = line.find(" | ", from)) != std::string::npos; from = at + 3)
        fields.push_back(line.substr(from, at - from));
    // The tail is added even when empty, so the result has at least one field.
    fields.push_back(line.substr(from));
    return fields;
}

template <class T>
std::vector<T> numbers_of(const std::string& field) {
    std::vector<T> out;
    // A lone dash means no numbers, which lets a line without weights keep its five fields.
    if (field == "-") return out;
    std::istringstream in(field);
    // Words go through strtod because it also reads nan and inf.
    for (std::string word; in >> word;)
        out.push_back(static_cast<T>(std::is_integral<T>::value ? std::strtol(word.c_str(), nullptr, 10)
                                                                 : std::strtod(word.c_str(), nullptr)));
    return out;
}

inline std::vector<WorkedExample> worked_examples() {
    std::vector<WorkedExample> examples;
    // If the file can't be opened, the loop reads nothing and the result is empty.
    std::ifstream file(TALVO_WORKED_EXAMPLES);
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto f = fields_of(line);
        if (f.size() != 5) continue;
        WorkedExample e;
        std::istringstream head(f[0]);
        head >> e.name >> e.kernel >> e.n >> e.m >> e.flag;
        e.codes = numbers_of<int32_t>(f[1]);
        e.weights_in = numbers_of<double>(f[2]);
        e.kernel_matrix = numbers_of<double>(f[3]);
        e.weights_out = numbers_of<double>(f[4]);
        examples.push_back(e);
    }
    return examples;
}

}  // namespace talvo_test
