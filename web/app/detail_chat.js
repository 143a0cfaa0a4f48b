// Questions about the shown meeting. Each meeting (by effective id) has its own thread, kept only in the page; an
// answer lands in the thread it was asked in, whichever meeting shows when it arrives.

function chatThread(id) {
  if (!chatByTx.has(id)) chatByTx.set(id, []);
  return chatByTx.get(id);
}

function chatMessage(message) {
  if (message.from === 'user') return el('div', { class: 'msg user', dir: 'auto' }, message.text);
  if (message.pending) return el('div', { class: 'msg answer pending' }, spinner(), 'Thinking...');
  return el('div', { class: 'msg answer', dir: 'auto' }, message.text);
}

function drawChat() {
  const id = effectiveDetailId();
  const messages = id && chatByTx.has(id) ? chatByTx.get(id) : [];
  const thread = byId('d-chat-thread');
  if (!messages.length) {
    const subject = viewingLive ? 'the live conversation' : 'this meeting';
    thread.replaceChildren(el('div', { class: 'chat-empty' }, 'Ask anything about ' + subject + ', or pick a quick prompt above.'));
  } else {
    thread.replaceChildren(...messages.map(chatMessage));
  }
  thread.scrollTop = thread.scrollHeight;
}

function setPromptsDisabled(disabled) {
  document.querySelectorAll('#d-prompts button').forEach((button) => {
    button.disabled = disabled;
  });
}

async function sendChatQuestion(text) {
  const question = String(text ?? '').trim();
  const id = effectiveDetailId();
  if (!question || !id) return;
  const thread = chatThread(id);
  const answer = { from: 'answer', pending: true, text: '' };
  thread.push({ from: 'user', text: question }, answer);
  byId('d-chat-input').value = '';
  drawChat();
  setPromptsDisabled(true);
  try {
    await withBtnFeedback(byId('d-chat-send'), 'Thinking', async () => {
      const reply = await api('/local-api/transcripts/' + pathId(id) + '/ask', { method: 'POST', json: { question } });
      answer.text = reply.answer ? String(reply.answer) : 'No answer returned.';
    });
  } catch (err) {
    answer.text = err.message;
  } finally {
    answer.pending = false;
    setPromptsDisabled(false);
    if (currentView === 'detail') drawChat();
  }
}

function bindChat() {
  byId('d-chat-form').addEventListener('submit', (event) => {
    event.preventDefault();
    sendChatQuestion(byId('d-chat-input').value);
  });
  byId('d-chat-input').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      sendChatQuestion(event.currentTarget.value);
    }
  });
  document.querySelectorAll('#d-prompts button').forEach((button) => {
    button.addEventListener('click', () => {
      byId('d-chat-input').value = button.dataset.question;
      sendChatQuestion(button.dataset.question);
    });
  });
}
