/* A stand-in for pkexec inside a private root (tests/peers/in-private-root),
 * where a test installs it as /usr/bin/pkexec, owned by root with the
 * set-user-ID bit, and plays the administrator who answers the prompt.
 *
 *   pkexec [--disable-internal-agent] <absolute program path> [arguments...]
 *
 * Like pkexec it runs the program as root, in root's home folder, with a
 * clean environment, where the program finds the caller's user id in
 * PKEXEC_UID; a caller that is root already is never asked. In place of the
 * prompt it reads the administrator's answer from /etc/rd-fake-pkexec/answer,
 * and ends as the pkexec of Debian 12 does in each case, with its words on
 * the error output:
 *   "allow"     runs the program;
 *   "wait"      the prompt stays up until the test answers: still as the
 *               caller (its real user id the caller's, before it takes
 *               root), it writes its process id to
 *               /etc/rd-fake-pkexec/prompt and reads the answer again every
 *               20 ms until it is no longer "wait", then removes that file
 *               and goes on with the new answer;
 *   "dismiss"   126, "Error executing command as another user: Request
 *               dismissed" (the dialog was closed);
 *   "no agent"  127; the session has no authentication agent: with
 *               --disable-internal-agent "Error executing command as another
 *               user: No authentication agent found.", without it pkexec's
 *               own textual agent finds no terminal ("Error creating textual
 *               authentication agent: Error opening current controlling
 *               terminal for the process (`/dev/tty'): No such device or
 *               address");
 *   otherwise   127, "Error executing command as another user: Not
 *               authorized", a blank line and "This incident has been
 *               reported.".
 * A program that is not there ends with 127 and "Error accessing <path>: No
 * such file or directory", a name without a folder with "Cannot run program
 * <name>: No such file or directory" (this stand-in does not search the
 * PATH). One check has no counterpart in pkexec, which falls back to its
 * generic action: a program that no action of the installed policies
 * (/usr/share/polkit-1/actions/ *.policy) names in
 * "org.freedesktop.policykit.exec.path" ends with 127 and a line that says
 * so, so that a package that lacks its action is seen. Every call is
 * appended to /etc/rd-fake-pkexec/calls as one line: the caller's user id,
 * then the arguments as given, each after a "|". */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kActions[] = "/usr/share/polkit-1/actions";
static const char kAnswer[] = "/etc/rd-fake-pkexec/answer";
static const char kCalls[] = "/etc/rd-fake-pkexec/calls";
static const char kPrompt[] = "/etc/rd-fake-pkexec/prompt";

/* The administrator's answer, its line's end cut off. */
static void read_answer(char* answer, size_t size)
{
    answer[0] = '\0';
    FILE* file = fopen(kAnswer, "r");
    if (file) {
        if (!fgets(answer, (int)size, file))
            answer[0] = '\0';
        fclose(file);
    }
    answer[strcspn(answer, "\r\n")] = '\0';
}

/* Whether a policy file names the program as an action's exec.path. */
static int policy_names(const char* path, const char* needle)
{
    FILE* file = fopen(path, "r");
    if (!file)
        return 0;
    static char text[1 << 16];
    size_t size = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[size] = '\0';
    return strstr(text, needle) != NULL;
}

static int program_has_action(const char* program)
{
    char needle[4096];
    if (snprintf(needle, sizeof needle, "<annotate key=\"org.freedesktop.policykit.exec.path\">%s</annotate>", program)
        >= (int)sizeof needle)
        return 0;
    DIR* dir = opendir(kActions);
    if (!dir)
        return 0;
    int found = 0;
    struct dirent* entry;
    while (!found && (entry = readdir(dir)) != NULL) {
        const size_t length = strlen(entry->d_name);
        if (length < 8 || strcmp(entry->d_name + length - 7, ".policy") != 0)
            continue;
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", kActions, entry->d_name);
        found = policy_names(path, needle);
    }
    closedir(dir);
    return found;
}

int main(int argc, char* argv[])
{
    FILE* calls = fopen(kCalls, "a");
    if (calls) {
        fprintf(calls, "%u", (unsigned)getuid());
        for (int i = 1; i < argc; ++i)
            fprintf(calls, "|%s", argv[i]);
        fputc('\n', calls);
        fclose(calls);
    }
    int first = 1;
    int internalAgent = 1;
    if (first < argc && strcmp(argv[first], "--disable-internal-agent") == 0) {
        internalAgent = 0;
        ++first;
    }
    if (first >= argc) {
        fprintf(stderr, "pkexec: this stand-in needs a program\n");
        return 127;
    }
    const char* program = argv[first];
    if (program[0] != '/') {
        fprintf(stderr, "Cannot run program %s: No such file or directory\n", program);
        return 127;
    }
    struct stat info;
    if (stat(program, &info) != 0) {
        fprintf(stderr, "Error accessing %s: %s\n", program, strerror(errno));
        return 127;
    }
    if (!program_has_action(program)) {
        fprintf(stderr, "pkexec: no action of the installed policies runs %s\n", program);
        return 127;
    }
    char answer[32] = "allow";
    if (getuid() != 0)
        read_answer(answer, sizeof answer);
    if (strcmp(answer, "wait") == 0) {
        FILE* prompt = fopen(kPrompt, "w");
        if (prompt) {
            fprintf(prompt, "%ld\n", (long)getpid());
            fclose(prompt);
        }
        while (strcmp(answer, "wait") == 0) {
            usleep(20000);
            read_answer(answer, sizeof answer);
        }
        unlink(kPrompt);
    }
    if (strcmp(answer, "dismiss") == 0) {
        fprintf(stderr, "Error executing command as another user: Request dismissed\n");
        return 126;
    }
    if (strcmp(answer, "no agent") == 0) {
        if (internalAgent)
            fprintf(stderr, "Error creating textual authentication agent: Error opening current controlling terminal "
                            "for the process (`/dev/tty'): No such device or address\n");
        else
            fprintf(stderr, "Error executing command as another user: No authentication agent found.\n");
        return 127;
    }
    if (strcmp(answer, "allow") != 0) {
        fprintf(stderr, "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n");
        return 127;
    }
    const unsigned caller = (unsigned)getuid();
    if (setgroups(0, NULL) != 0 || setgid(0) != 0 || setuid(0) != 0) {
        perror("pkexec: cannot become root (is it set-user-ID root?)");
        return 127;
    }
    clearenv();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("HOME", "/root", 1);
    setenv("USER", "root", 1);
    setenv("LOGNAME", "root", 1);
    setenv("SHELL", "/bin/sh", 1);
    char uid[16];
    snprintf(uid, sizeof uid, "%u", caller);
    setenv("PKEXEC_UID", uid, 1);
    if (chdir("/root") != 0) {
        fprintf(stderr, "Error changing to home directory /root: %s\n", strerror(errno));
        return 127;
    }
    execv(program, argv + first);
    perror("pkexec: cannot run the program");
    return 127;
}
