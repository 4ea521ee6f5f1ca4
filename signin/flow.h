// What the sign-in screen does behind its buttons: the sign-in thread's work (online through
// the server, offline against the stored password, the local account), registration, and
// account deletion. Each step that fails writes its message (GBK) and returns; nothing is
// retried. The screen (screen.h) calls these; tests call them directly.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

namespace wf::signin {

// Messages of the sign-in and registration panels.
inline constexpr char kMsgNoAccount[] = "账户没有填写";
inline constexpr char kMsgNoPassword[] = "密码没有填写";
inline constexpr char kMsgNotEmail[] = "帐户名应该是一个邮箱";
inline constexpr char kMsgLimitSignIn[] = "账户上限，登陆新账户请删除一个本地账户";
inline constexpr char kMsgSigningIn[] = "正在登录......";
inline constexpr char kMsgNoNetwork[] = "无法连接到网络";
inline constexpr char kMsgServerFailed[] = "连接服务器失败";
inline constexpr char kMsgLoginFailed[] = "登陆失败";
inline constexpr char kMsgNoUser[] = "用户不存在";
inline constexpr char kMsgWrongPassword[] = "密码不正确";
inline constexpr char kMsgUnknownFailure[] = "未知原因登陆失败";
inline constexpr char kMsgSlotFailed[] = "生成本地账户时遇到问题";
inline constexpr char kMsgCloudEmpty[] = "云端没有数据, 正在重新建立";
inline constexpr char kMsgSyncRunning[] = "同步已经运行";
inline constexpr char kMsgBadAccount[] = "账户不正确";
inline constexpr char kMsgBadData[] = "用户数据不正确, 缺少文件, 请尝试删除重新同步";
inline constexpr char kMsgNoCode[] = "校验码没有填写";
inline constexpr char kMsgWrongCode[] = "校验码错误";
inline constexpr char kMsgNoConfirm[] = "确认密码没有填写";
inline constexpr char kMsgPasswordsDiffer[] = "两次密码输入不同";
inline constexpr char kMsgLimitRegister[] = "账户上限，注册新账户请删除一个本地账户";
inline constexpr char kMsgRegisterError[] = "注册时遇到错误";
inline constexpr char kMsgExists[] = "该账户已经存在";
inline constexpr char kMsgRegistrationClosed[] = "目标服务器不接受注册";
inline constexpr char kMsgCodeCheckFailed[] = "验证码校验错误";
inline constexpr char kMsgRegisteredSlotFailed[] = "注册成功，但生成本地账户时遇到问题";
inline constexpr char kMsgRegistered[] = "注册成功";
inline constexpr char kMsgRegisteredSignIn[] = "已注册成功";
// The first download failed: the account is not opened (the download starts again at the
// next sign-in).
inline constexpr char kMsgDownloadFailed[] = "下载云端数据时遇到问题, 请稍后重新登录";
// Label prefix of a stored entry without a server id.
inline constexpr char kLocalLabel[] = "本地: ";

// One message line, written by the sign-in thread while the screen draws it.
class MessageLine {
 public:
  void set(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    text_ = text;
  }
  std::string get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }

 private:
  mutable std::mutex lock_;
  std::string text_;
};

// Results of the flows.
inline constexpr int kOpened = 0;    // an account is open (settings, journal and store)
inline constexpr int kRefused = -1;  // a message says why

// True when text holds "@" with a "." somewhere after it.
bool looks_like_email(const std::string& text);

// The sign-in thread's work with the fields (argument 0). selected: the list's selection
// (index or -1), used when the e-mail is a local label. On success the sign-in record holds
// state 2 (online) or 1 (offline) and *selected the entry.
int sign_in(const std::string& email, const std::string& password, int* selected,
            MessageLine* message);
// The local button (argument -1): the local account, state -1.
int open_local();
// Registration on the screen's thread. shown_code: the number drawn beside the code field;
// *new_code is set when a wrong code asks for a new one. On success *selected is the new
// entry and the sign-in panel's message and e-mail are set by the caller.
int register_account(const std::string& email, const std::string& code, int shown_code,
                     const std::string& password, const std::string& again, int* selected,
                     bool* new_code, MessageLine* message);
// The account list's delete mark: the entry goes, its folder stays. Returns the new
// selection (the first entry, or -1).
int delete_account(int index);
// The label of an entry in the list: its e-mail, or "本地: %08x" for a user id of -1.
std::string account_label(int index);

}  // namespace wf::signin
