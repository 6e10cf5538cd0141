/* A stand-in for pkexec inside a private root (tests/peers/in-private-root),
 * where a test installs it as /usr/bin/pkexec, owned by root with the
 * set-user-ID bit, and plays the administrator who answers the prompt.
 *
 *   pkexec <absolute program path> [arguments...]
 *
 * Like pkexec it runs the program as root, with a clean environment, only
 * when an action of the installed policies (/usr/share/polkit-1/actions/
 * *.policy) names that program in "org.freedesktop.policykit.exec.path", and
 * answers 127 when none does; the program finds the caller's user id in
 * PKEXEC_UID, as pkexec gives it. In place of the prompt it reads the
 * administrator's answer from /etc/rd-fake-pkexec/answer: "allow" runs the
 * program, "dismiss" ends with 126 (the dialog was closed), "no agent" with
 * 127 and pkexec's words for a session without an authentication agent,
 * anything else with 127 (not authorised). Every call is appended to
 * /etc/rd-fake-pkexec/calls as one line: the caller's user id, then the
 * arguments, each after a "|". */
#define _GNU_SOURCE
#include <dirent.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kActions[] = "/usr/share/polkit-1/actions";
static const char kAnswer[] = "/etc/rd-fake-pkexec/answer";
static const char kCalls[] = "/etc/rd-fake-pkexec/calls";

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
    if (argc < 2 || argv[1][0] != '/') {
        fprintf(stderr, "pkexec: the program must be given by its absolute path\n");
        return 127;
    }
    if (!program_has_action(argv[1])) {
        fprintf(stderr, "pkexec: no action of the installed policies runs %s\n", argv[1]);
        return 127;
    }
    char answer[32] = "";
    FILE* file = fopen(kAnswer, "r");
    if (file) {
        if (!fgets(answer, sizeof answer, file))
            answer[0] = '\0';
        fclose(file);
    }
    answer[strcspn(answer, "\r\n")] = '\0';
    if (strcmp(answer, "dismiss") == 0) {
        fprintf(stderr, "Error executing command as another user: Request dismissed\n");
        return 126;
    }
    if (strcmp(answer, "no agent") == 0) {
        fprintf(stderr, "Error executing command as another user: No authentication agent found.\n");
        return 127;
    }
    if (strcmp(answer, "allow") != 0) {
        fprintf(stderr, "Error executing command as another user: Not authorized\n");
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
    execv(argv[1], argv + 1);
    perror("pkexec: cannot run the program");
    return 127;
}
