// SPDX-License-Identifier: MIT
// Reads the window program's command line: its few options and the files it opens.
#include "app/command_line.h"

#include "commands/name_list.h"

#include <algorithm>

namespace jiajiemi {

const char WindowHelp[] = R"(用法：
  jiajiemi [文件]
  jiajiemi 文件|文件夹...
  jiajiemi --change-password 文件...
  jiajiemi [--change-password] --files-from 名单
  jiajiemi --help | --version

打开“加解密工具：”窗口。给出一个文件时，文件名框填入它的路径；给出多个文件或
一个文件夹时，打开“批量加解密”。

选项：
  --change-password 文件...  打开“更改密码”对话框，更改这些加密文件的密码
  --files-from 名单          另从名单读取文件名（“-”为标准输入），每个以 NUL 字节
                             结尾（如 find -print0 所写），数量不受命令行长度限制
  --help                     显示本帮助后退出
  --version                  显示版本后退出
  --                         结束选项：其后每个参数都是文件名，即使以“-”开头

Qt 自身的选项（如 -platform、-style）照常可用。

退出状态：
  0  窗口已关闭，或已显示帮助或版本
  1  无法创建窗口（例如没有可用的显示）
  2  用法错误
)";

// Works in two passes: the first looks only at the arguments before "--" for --help and --version,
// and the second walks every argument and collects options and file names in order.
WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& arguments) {
    using Action = WindowCommandLine::Action;
    // Points at the first "--", or at arguments.end() when there is none, and bounds both passes.
    // So in {"--files-from", "--", "x"}, --files-from finds end next and is a usage error: "--" is
    // never taken as the list's name.
    const auto end = std::find(arguments.begin(), arguments.end(), "--");
    WindowCommandLine line;
    // --help is tried first, so "--version --help" prints the help.
    for (const char* option : {"--help", "--version"}) {
        if (std::find(arguments.begin(), end, option) == end) continue;
        line.action = option == std::string("--help") ? Action::Help : Action::Version;
        return line;
    }
    bool changePassword = false;
    for (auto at = arguments.begin(); at != arguments.end(); ++at) {
        const std::string& argument = *at;
        // A later "--" after this one is a file name too.
        if (at == end) {
            line.files.insert(line.files.end(), at + 1, arguments.end());
            break;
        }
        if (argument == "--change-password") {
            changePassword = true;
        } else if (argument == "--files-from") {
            if (at + 1 == end) {
                line.action = Action::UsageError;
                line.problem = "--files-from 须给出名单";
                return line;
            }
            // Takes the next argument even when it starts with '-'. A second --files-from replaces
            // the first list.
            line.list = *++at;
        } else if (argument.size() > 1 && argument[0] == '-') {
            // "-" alone is a file name, as it is to every other program.
            line.action = Action::UsageError;
            line.problem = "未知的选项：" + argument;
            return line;
        } else {
            line.files.push_back(argument);
        }
    }
    // Decided after the loop, so --change-password may stand anywhere before "--". A list alone
    // passes here; whether it names any file is checked by ReadListedFiles.
    if (changePassword) {
        line.action = Action::ChangePassword;
        if (line.files.empty() && !line.list) {
            line.action = Action::UsageError;
            line.problem = "--change-password 须给出至少一个文件";
        }
    }
    return line;
}

std::optional<std::string> ReadListedFiles(WindowCommandLine& line) {
    if (!line.list) return std::nullopt;
    // Returns before line is touched, so a failed read leaves files and list as they were.
    const std::optional<std::vector<std::string>> names = ReadNameList(*line.list);
    if (!names) return "无法读取名单：" + *line.list;
    // For example, "--change-password --files-from -" with nothing on standard input ends here.
    if (line.action == WindowCommandLine::Action::ChangePassword && line.files.empty() && names->empty())
        return "--change-password 须给出至少一个文件";
    line.files.insert(line.files.end(), names->begin(), names->end());
    // Once reset, a second call returns nullopt without reading the list again.
    line.list.reset();
    return std::nullopt;
}

}  // namespace jiajiemi
